# What a process that loads the desktop shell library must give it: every
# launcher function (or vtable, or type information) that the library leaves
# undefined. Writes a response file of linker options for that process's link
# that pulls each one in from launcher_lib and exports it; the file is
# rewritten only when the list changes, so the executables relink only then.
#   cmake -DNM=nm -DLIBRARY=libtolva-shell-gtk.so -DOUTPUT=host-exports.rsp -P host-exports.cmake
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
foreach(line IN LISTS lines)
  # "NAME U" for an undefined symbol; only the launcher's own (namespace tolva).
  if(line MATCHES "^(_Z(N|NK|TVN|TIN|TSN)5tolva[A-Za-z0-9_.]*) ")
    string(APPEND options "-Wl,--undefined=${CMAKE_MATCH_1}\n"
                          "-Wl,--export-dynamic-symbol=${CMAKE_MATCH_1}\n")
  endif()
endforeach()
set(previous "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL options)
  file(WRITE ${OUTPUT} "${options}")
endif()

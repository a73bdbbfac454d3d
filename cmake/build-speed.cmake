# What keeps a clean build of the launcher and its tests short. Each measure
# is measured on a clean build's .ninja_log; none of them changes what the
# code does.
#
# ccache: compilations already made (in this folder, another build folder or
# another checkout) are taken from its cache. With the precompiled headers
# below, ccache caches nothing unless told that the header's defines, its
# time macros and the fresh times of the .gch a new folder builds are no
# reason to compile again (sloppiness). The paths under the checkout are
# hashed relative to it (base_dir) and the build folder is not hashed
# (hash_dir), so another build folder or checkout at the same layout finds
# the same entries; the price is that debug information names the folder of
# the build that filled the cache. Set TOLVA_CCACHE=OFF to compile without it.
find_program(CCACHE_PROGRAM ccache)
option(TOLVA_CCACHE "Compile through ccache when it is installed" ON)
if(CCACHE_PROGRAM AND TOLVA_CCACHE)
  set(_tolva_ccache env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tolva_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tolva_ccache})
endif()

# __FILE__ names a source by its path under the checkout, not by the whole
# path: batches include their files by whole path, so every assertion of the
# tests (and every logged source location) would otherwise put the checkout's
# folder into the compiled text, and ccache would find no batch of the tests
# in a fresh checkout. ccache leaves the option itself out of what it compares.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Batches: each target's sources are compiled a few at a time in one compiler
# run, so the headers every file includes (the standard library, JSON,
# logging, the HTTP server, googletest) are parsed and their templates
# instantiated and compiled once a batch instead of once a file. A file that
# cannot share a batch (it defines a name another file of the same target
# defines too) is listed in tolva_unity_build's call with SOLO and compiled
# on its own. Set TOLVA_UNITY_BUILD=OFF for one file a compiler run, e.g.
# for per-file tools that read compile_commands.json.
option(TOLVA_UNITY_BUILD "Compile each target's sources in batches" ON)
set(TOLVA_UNITY_BATCH_SIZE "" CACHE STRING
    "Files a batch for every target (empty: each target's own size; 0: one batch a target)")

# tolva_unity_build(TARGET BATCH_SIZE [SOLO file...])
function(tolva_unity_build target batch_size)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOLO")
  if(NOT TOLVA_UNITY_BUILD)
    return()
  endif()
  if(NOT TOLVA_UNITY_BATCH_SIZE STREQUAL "")
    set(batch_size ${TOLVA_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  # GCC takes every file of a batch but the first for a header, and a header's
  # type that holds a type of an unnamed namespace is a hazard only in a header.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  if(arg_SOLO)
    set_source_files_properties(${arg_SOLO} TARGET_DIRECTORY ${target} PROPERTIES
                                SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# The linker: lld (package lld) links the large test binary much faster than
# ld.bfd; without it the compiler's default linker is used.
if(NOT DEFINED TOLVA_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TOLVA_HAVE_LLD)
  if(TOLVA_HAVE_LLD)
    set(_tolva_linker lld)
  else()
    set(_tolva_linker "")
  endif()
  set(TOLVA_LINKER "${_tolva_linker}" CACHE STRING
      "Linker passed to the compiler as -fuse-ld= (empty: the compiler's default)")
endif()
if(TOLVA_LINKER)
  add_link_options(-fuse-ld=${TOLVA_LINKER})
endif()

# Debug information: line tables and function names only (-g1) for what this
# project compiles, unless TOLVA_FULL_DEBUG_INFO is on. Backtraces of a crash
# or of a failing test still name functions, files and lines; what -g1 leaves
# out is the description of variables and types, which cost the library's
# sources a quarter of their compile time and the tests' a sixth. Turn it on
# to inspect variables in a debugger.
option(TOLVA_FULL_DEBUG_INFO "Full debug information (-g) where the build type has any" OFF)
set(TOLVA_DEBUG_FLAGS "")
if(NOT TOLVA_FULL_DEBUG_INFO AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Debug)$")
  set(TOLVA_DEBUG_FLAGS -g1)
endif()

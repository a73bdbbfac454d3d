# app/build-settings.json becomes a compiled-in JSON text. The file is a
# configure dependency, so an edit re-runs CMake and regenerates the source;
# the output is rewritten only when its content changes.
set(TOLVA_MAKER_DOMAIN "tolva.app" CACHE STRING
    "Domain under which the maker's own services live ({maker_domain} in app/build-settings.json)")

set(_tolva_settings_file ${CMAKE_SOURCE_DIR}/app/build-settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tolva_settings_file})
file(READ ${_tolva_settings_file} _tolva_settings_text)
string(REPLACE "{maker_domain}" "${TOLVA_MAKER_DOMAIN}" _tolva_settings_text "${_tolva_settings_text}")

string(JSON _tolva_settings_type ERROR_VARIABLE _tolva_settings_error TYPE "${_tolva_settings_text}")
if(_tolva_settings_error)
  message(FATAL_ERROR "app/build-settings.json does not parse: ${_tolva_settings_error}")
endif()
if(NOT _tolva_settings_type STREQUAL "OBJECT")
  message(FATAL_ERROR "app/build-settings.json must hold one JSON object")
endif()
string(FIND "${_tolva_settings_text}" ")tolva_settings\"" _tolva_settings_clash)
if(NOT _tolva_settings_clash EQUAL -1)
  message(FATAL_ERROR "app/build-settings.json contains the raw-string delimiter")
endif()

file(CONFIGURE OUTPUT ${TOLVA_GEN_DIR}/build_settings_data.hpp CONTENT [=[
// Generated from app/build-settings.json; do not edit.
#pragma once

#include <string_view>

namespace tolva::generated {
extern const std::string_view build_settings_json;
} // namespace tolva::generated
]=] @ONLY)

file(CONFIGURE OUTPUT ${TOLVA_GEN_DIR}/build_settings_data.cpp CONTENT [=[
// Generated from app/build-settings.json; do not edit.
#include "build_settings_data.hpp"

namespace tolva::generated {
const std::string_view build_settings_json = R"tolva_settings(@_tolva_settings_text@)tolva_settings";
} // namespace tolva::generated
]=] @ONLY)

list(APPEND TOLVA_GENERATED_SOURCES ${TOLVA_GEN_DIR}/build_settings_data.cpp)

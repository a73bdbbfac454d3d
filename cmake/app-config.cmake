# app/app.json (identity, windows, plug-in settings, security, capabilities)
# becomes a compiled-in JSON text that `build_app_context` reads. Like the
# build settings, an edit re-runs CMake and regenerates the source.
set(_tolva_app_file ${CMAKE_SOURCE_DIR}/app/app.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tolva_app_file})
file(READ ${_tolva_app_file} _tolva_app_text)

string(JSON _tolva_app_type ERROR_VARIABLE _tolva_app_error TYPE "${_tolva_app_text}")
if(_tolva_app_error)
  message(FATAL_ERROR "app/app.json does not parse: ${_tolva_app_error}")
endif()
if(NOT _tolva_app_type STREQUAL "OBJECT")
  message(FATAL_ERROR "app/app.json must hold one JSON object")
endif()
string(FIND "${_tolva_app_text}" ")tolva_app\"" _tolva_app_clash)
if(NOT _tolva_app_clash EQUAL -1)
  message(FATAL_ERROR "app/app.json contains the raw-string delimiter")
endif()

file(CONFIGURE OUTPUT ${TOLVA_GEN_DIR}/app_config_data.hpp CONTENT [=[
// Generated from app/app.json; do not edit.
#pragma once

#include <string_view>

namespace tolva::generated {
extern const std::string_view app_config_json;
} // namespace tolva::generated
]=] @ONLY)

file(CONFIGURE OUTPUT ${TOLVA_GEN_DIR}/app_config_data.cpp CONTENT [=[
// Generated from app/app.json; do not edit.
#include "app_config_data.hpp"

namespace tolva::generated {
const std::string_view app_config_json = R"tolva_app(@_tolva_app_text@)tolva_app";
} // namespace tolva::generated
]=] @ONLY)

list(APPEND TOLVA_GENERATED_SOURCES ${TOLVA_GEN_DIR}/app_config_data.cpp)

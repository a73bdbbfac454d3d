# The built front end (dist/, from `cd ui && npm run build`) compressed into
# the executable. Without a built front end the small pages of app/fallback/
# are embedded instead, so the C++ build never depends on npm. The file lists
# are re-checked on every build (CONFIGURE_DEPENDS), so a new or removed file,
# or dist/ appearing, reconfigures; an edited file re-runs the step.
add_executable(tolva-embed-assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_compile_options(tolva-embed-assets PRIVATE ${TOLVA_WARNINGS})
target_link_libraries(tolva-embed-assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

file(GLOB_RECURSE _tolva_dist_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
file(GLOB_RECURSE _tolva_fallback_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/fallback/*)
if(EXISTS ${CMAKE_SOURCE_DIR}/dist/index.html)
  set(TOLVA_ASSET_DIR ${CMAKE_SOURCE_DIR}/dist)
  set(_tolva_asset_files ${_tolva_dist_files})
else()
  message(STATUS "dist/ holds no built front end; embedding the fallback pages of app/fallback")
  set(TOLVA_ASSET_DIR ${CMAKE_SOURCE_DIR}/app/fallback)
  set(_tolva_asset_files ${_tolva_fallback_files})
endif()

file(CONFIGURE OUTPUT ${TOLVA_GEN_DIR}/embedded_assets_data.hpp CONTENT [=[
// Generated; do not edit. The table of the embedded front end.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tolva::generated {

struct AssetRecord {
  std::string_view path;         // URL path, beginning with "/"
  std::string_view content_type; // media type, no parameters
  std::size_t plain_size;
  std::string_view brotli; // one complete brotli stream of the file
};

// Sorted by path.
extern const std::span<const AssetRecord> asset_records;
// "'sha256-...'" of each inline script of the HTML pages, and of each script file.
extern const std::span<const std::string_view> inline_script_digests;
extern const std::span<const std::string_view> script_file_digests;

} // namespace tolva::generated
]=] @ONLY)

add_custom_command(
  OUTPUT ${TOLVA_GEN_DIR}/embedded_assets_data.cpp
  COMMAND tolva-embed-assets ${TOLVA_ASSET_DIR} ${TOLVA_GEN_DIR}/embedded_assets_data.cpp
  DEPENDS tolva-embed-assets ${_tolva_asset_files}
  COMMENT "Compressing the front end into the asset table"
  VERBATIM)

list(APPEND TOLVA_GENERATED_SOURCES ${TOLVA_GEN_DIR}/embedded_assets_data.cpp)

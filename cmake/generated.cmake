# Code generated from the files under app/. Each generator appends its outputs
# to TOLVA_GENERATED_SOURCES and writes them to TOLVA_GEN_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/build-settings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/app-config.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/failures.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/embedded-assets.cmake)

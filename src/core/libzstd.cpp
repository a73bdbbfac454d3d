/*
 * Loads the zstd library on the first call of libzstd() and returns a table of its functions,
 * found by name and kept for later calls.
 */
#include "core/libzstd.hpp"

#include "core/shared_library.hpp"

namespace tolva::core {

namespace {

LibZstd load(const SharedLibrary &library) {
  // Filled by position, so the order must match the members of LibZstd.
  return LibZstd{
      library.function<decltype(::ZSTD_createDStream)>("ZSTD_createDStream"),
      library.function<decltype(::ZSTD_decompressStream)>("ZSTD_decompressStream"),
      library.function<decltype(::ZSTD_DStreamInSize)>("ZSTD_DStreamInSize"),
      library.function<decltype(::ZSTD_freeDStream)>("ZSTD_freeDStream"),
      library.function<decltype(::ZSTD_getErrorName)>("ZSTD_getErrorName"),
      library.function<decltype(::ZSTD_isError)>("ZSTD_isError"),
  };
}

} // namespace

const LibZstd &libzstd() {
  // A static whose initialiser throws is tried again by the next call.
  static const SharedLibrary library(TOLVA_LIBZSTD_FILE, "the zstd decompressor (libzstd)");
  // Declared after the library, which the lookup needs.
  static const LibZstd functions = load(library);
  return functions;
}

} // namespace tolva::core

#pragma once
// libzstd, loaded the first time a zstd entry of an archive is read
// (core/zip.cpp is its only user): the start and nearly every command never
// meet one, and each library the program links is mapped and relocated
// before its first reply.
#include <zstd.h>

namespace tolva::core {

struct LibZstd {
  decltype(&::ZSTD_createDStream) create_dstream;
  decltype(&::ZSTD_decompressStream) decompress_stream;
  decltype(&::ZSTD_DStreamInSize) dstream_in_size;
  decltype(&::ZSTD_freeDStream) free_dstream;
  decltype(&::ZSTD_getErrorName) get_error_name;
  decltype(&::ZSTD_isError) is_error;
};

// The library's functions, loaded on the first call (and again after a call
// that failed to load them); throws Error when libzstd cannot be loaded.
const LibZstd &libzstd();

} // namespace tolva::core

#include "core/libzip.hpp"

#include "core/shared_library.hpp"

namespace tolva::core {

namespace {

LibZip load(const SharedLibrary &library) {
  return LibZip{
      library.function("zip_discard", ::zip_discard),
      library.function("zip_error_fini", ::zip_error_fini),
      library.function("zip_error_init", ::zip_error_init),
      library.function("zip_error_init_with_code", ::zip_error_init_with_code),
      library.function("zip_error_strerror", ::zip_error_strerror),
      library.function("zip_fclose", ::zip_fclose),
      library.function("zip_file_get_external_attributes", ::zip_file_get_external_attributes),
      library.function("zip_file_strerror", ::zip_file_strerror),
      library.function("zip_fopen_index", ::zip_fopen_index),
      library.function("zip_fread", ::zip_fread),
      library.function("zip_get_num_entries", ::zip_get_num_entries),
      library.function("zip_open_from_source", ::zip_open_from_source),
      library.function("zip_source_filep_create", ::zip_source_filep_create),
      library.function("zip_source_free", ::zip_source_free),
      library.function("zip_stat_index", ::zip_stat_index),
      library.function("zip_stat_init", ::zip_stat_init),
      library.function("zip_strerror", ::zip_strerror),
  };
}

} // namespace

const LibZip &libzip() {
  // A static whose initialiser throws is tried again by the next call.
  static const SharedLibrary library(TOLVA_LIBZIP_FILE, "the archive reader (libzip)");
  static const LibZip functions = load(library);
  return functions;
}

} // namespace tolva::core

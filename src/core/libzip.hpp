#pragma once
// libzip, loaded the first time an archive is opened (core/zip.cpp is its only
// user) and unloaded once the launcher is idle with no archive open: the
// headless start and most commands never read an archive, and libzip brings
// libbz2 with it.
#include <memory>
#include <zip.h>

namespace tolva::core {

struct LibZip {
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_file_strerror) file_strerror;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_source_filep_create) source_filep_create;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_stat_init) stat_init;
  decltype(&::zip_strerror) strerror;
};

struct LoadedLibZip;

// Keeps libzip loaded for as long as it lives, loading it first when it is
// not (and again after a hold that failed to load it); throws Error when
// libzip cannot be loaded. Every call into libzip is made under a hold.
class LibZipHold {
public:
  LibZipHold();

private:
  std::shared_ptr<const LoadedLibZip> loaded_;
};

// The library's functions; only while a LibZipHold lives.
const LibZip &libzip();

// Unloads libzip (and libbz2 with it) when no hold keeps it; true when it is
// not loaded now.
bool unload_libzip_when_unused() noexcept;

} // namespace tolva::core

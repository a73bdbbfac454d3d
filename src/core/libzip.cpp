#include "core/libzip.hpp"

#include "core/shared_library.hpp"

#include <mutex>

namespace tolva::core {

namespace {

LibZip load(const SharedLibrary &library) {
  return LibZip{
      library.function<decltype(::zip_discard)>("zip_discard"),
      library.function<decltype(::zip_error_fini)>("zip_error_fini"),
      library.function<decltype(::zip_error_init)>("zip_error_init"),
      library.function<decltype(::zip_error_init_with_code)>("zip_error_init_with_code"),
      library.function<decltype(::zip_error_strerror)>("zip_error_strerror"),
      library.function<decltype(::zip_fclose)>("zip_fclose"),
      library.function<decltype(::zip_file_get_external_attributes)>(
          "zip_file_get_external_attributes"),
      library.function<decltype(::zip_file_strerror)>("zip_file_strerror"),
      library.function<decltype(::zip_fopen_index)>("zip_fopen_index"),
      library.function<decltype(::zip_fread)>("zip_fread"),
      library.function<decltype(::zip_get_num_entries)>("zip_get_num_entries"),
      library.function<decltype(::zip_open_from_source)>("zip_open_from_source"),
      library.function<decltype(::zip_source_filep_create)>("zip_source_filep_create"),
      library.function<decltype(::zip_source_free)>("zip_source_free"),
      library.function<decltype(::zip_stat_index)>("zip_stat_index"),
      library.function<decltype(::zip_stat_init)>("zip_stat_init"),
      library.function<decltype(::zip_strerror)>("zip_strerror"),
  };
}

// What is loaded now: set and cleared under the mutex, and only while no
// hold exists; read by libzip() under a hold, which keeps it as it is.
std::mutex loaded_mutex;
std::shared_ptr<const LoadedLibZip> loaded;

} // namespace

struct LoadedLibZip {
  SharedLibrary library{TOLVA_LIBZIP_FILE, "the archive reader (libzip)"};
  LibZip functions = load(library);
  // The last hold has gone, so nothing calls into it any more.
  ~LoadedLibZip() { library.unload(); }
};

LibZipHold::LibZipHold() {
  std::lock_guard lock(loaded_mutex);
  if (!loaded) {
    loaded = std::make_shared<const LoadedLibZip>();
  }
  loaded_ = loaded;
}

const LibZip &libzip() { return loaded->functions; }

bool unload_libzip_when_unused() noexcept {
  std::shared_ptr<const LoadedLibZip> last;
  {
    std::lock_guard lock(loaded_mutex);
    // Holds are only made under the mutex, so a count of one (this
    // pointer's) cannot grow while it is looked at.
    if (loaded.use_count() > 1) {
      return false;
    }
    last = std::move(loaded);
  }
  return true; // `last`, if any, unloads the library here, outside the lock
}

} // namespace tolva::core

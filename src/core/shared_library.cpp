/*
 * Wraps dlopen, dlsym and dlclose, and passes a failed load or lookup to `fail` with the loader's
 * reason and the file to install.
 */
#include "core/shared_library.hpp"

#include "core/error.hpp"

#include <dlfcn.h>

namespace tolva::core {

SharedLibrary::SharedLibrary(std::string file, std::string what)
    : file_(std::move(file)), what_(std::move(what)) {
  handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char *why = ::dlerror();
    fail("{} cannot be loaded ({}): install {}", what_, why ? why : file_, file_);
  }
}

void SharedLibrary::unload() noexcept {
  // Clearing the handle makes a second call do nothing.
  if (handle_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

void *SharedLibrary::symbol(const char *name) const {
  ::dlerror();
  // The dlerror call above drops any older message, so the text read below belongs to this lookup.
  void *address = ::dlsym(handle_, name);
  if (!address) {
    const char *why = ::dlerror();
    fail("{} has no {} ({}): install the {} the launcher was built with", what_, name,
         why ? why : "a null symbol", file_);
  }
  return address;
}

} // namespace tolva::core

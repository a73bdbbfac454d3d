// The desktop shell is a library of its own, libtolva-shell-gtk.so beside the
// executable, loaded here only when the desktop shell is asked for: WebKitGTK,
// GTK, libsoup and JavaScriptCore are well over a hundred shared objects and
// tens of MiB that the headless shell and the tests without a desktop window
// never map. The library takes what it uses of the launcher from the process
// that loads it, so it is loaded by a launcher (or test binary) of its own
// build only.
#include "host/shell_gtk.hpp"

#include "core/error.hpp"

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace tolva::host {

namespace {

constexpr const char *library_file = "libtolva-shell-gtk.so";

using CreateShell = shell::Shell *(GtkShellOptions *);

std::filesystem::path library_path() {
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fail("the desktop shell cannot be found: the launcher cannot find its own executable ({})",
         ec.message());
  }
  return executable.parent_path() / library_file;
}

CreateShell *load_library() {
  std::filesystem::path path = library_path();
  // Every symbol is bound now, so a library that does not fit this build
  // fails here rather than in the middle of a run.
  void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = ::dlerror();
    fail("the desktop shell cannot be loaded ({}); build it with the launcher, or set "
         "TOLVA_SHELL=headless",
         why ? why : path.string());
  }
  // The library stays loaded for the life of the process: the shell it
  // makes, and callbacks it hands to GLib, live that long.
  const auto *build = static_cast<const char *>(::dlsym(library, "tolva_shell_gtk_build"));
  if (!build || std::strcmp(build, TOLVA_SHELL_GTK_BUILD) != 0) {
    fail("the desktop shell {} is from another build ({}; this launcher is {})", path.string(),
         build ? build : "unknown", TOLVA_SHELL_GTK_BUILD);
  }
  auto *create = reinterpret_cast<CreateShell *>(::dlsym(library, "tolva_shell_gtk_create"));
  if (!create) {
    fail("the desktop shell {} has no entry point", path.string());
  }
  return create;
}

} // namespace

std::unique_ptr<shell::Shell> make_gtk_shell(GtkShellOptions options) {
  static CreateShell *create = load_library();
  return std::unique_ptr<shell::Shell>(create(&options));
}

} // namespace tolva::host

// The desktop shell is a library of its own, libtolva-shell-gtk.so beside the
// executable, loaded here only when the desktop shell is asked for: WebKitGTK,
// GTK, libsoup and JavaScriptCore are well over a hundred shared objects and
// tens of MiB that the headless shell and the tests without a desktop window
// never map. The library reaches the launcher only through the table of
// functions filled here (gtk_host_api.hpp), and is loaded by a launcher (or
// test binary) of its own build only.
#include "host/shell_gtk.hpp"

#include "core/encoding.hpp"
#include "core/error.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "host/gtk_host_api.hpp"
#include "host/program_image.hpp"
#include "shell/opener.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace tolva::host {

namespace {

constexpr const char *library_file = "libtolva-shell-gtk.so";

std::filesystem::path library_path() {
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    fail("the desktop shell cannot be found: the launcher cannot find its own executable ({})",
         ec.message());
  }
  return executable.parent_path() / library_file;
}

// Whether the library, and the GTK stack it brings, may look up their symbols
// among their own dependencies before the program's global scope (deep
// binding). Loaded the ordinary way, each of the stack's bindings is first
// looked for in every library the launcher itself links (libcurl, OpenSSL,
// SQLite and theirs, over forty objects) before the one that defines it: the
// larger part of the library's load, on the window's way to the screen. The
// libraries both lists hold are the same objects either way, so deep binding
// changes what a binding finds only where something before them is meant to
// stand in for a library's own definition:
// - the sanitizers' runtime, which must catch every library's allocations
//   (it refuses deep binding);
// - a library preloaded or an audit module asked for by whoever started the
//   launcher (an allocator, a compatibility shim);
// - a program's copy of a library's data (a copy relocation): a deeply bound
//   library would read the original, left behind, so it would see an
//   `environ` without later changes, and `__libc_single_threaded` still set
//   once threads run. The launcher is compiled position-independent and has
//   none; a program that links the launcher's code may (the test binary does).
bool may_bind_deeply() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  for (const char *asked : {"LD_PRELOAD", "LD_AUDIT"}) {
    const char *value = std::getenv(asked);
    if (value && *value) {
      return false;
    }
  }
  return !has_copy_relocations("/proc/self/exe");
#endif
}

GtkShellCreate *load_library() {
  std::filesystem::path path = library_path();
  // Every symbol is bound now, so a library that does not fit this build
  // fails here rather than in the middle of a run.
  const int deep = may_bind_deeply() ? RTLD_DEEPBIND : 0;
  void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | deep);
  if (!library) {
    const char *why = ::dlerror();
    fail("the desktop shell cannot be loaded ({}); build it with the launcher, or set "
         "TOLVA_SHELL=headless",
         why ? why : path.string());
  }
  core::logger("shell")->debug("desktop shell loaded from {} ({})", path.string(),
                               deep ? "bound deeply" : "bound through the global scope");
  // The library stays loaded for the life of the process: the shell it
  // makes, and callbacks it hands to GLib, live that long.
  const auto *build = static_cast<const char *>(::dlsym(library, gtk_shell_build_symbol));
  if (!build || std::strcmp(build, TOLVA_SHELL_GTK_BUILD) != 0) {
    fail("the desktop shell {} is from another build ({}; this launcher is {})", path.string(),
         build ? build : "unknown", TOLVA_SHELL_GTK_BUILD);
  }
  auto *create = reinterpret_cast<GtkShellCreate *>(::dlsym(library, gtk_shell_create_symbol));
  if (!create) {
    fail("the desktop shell {} has no entry point", path.string());
  }
  return create;
}

} // namespace

const GtkHostApi &gtk_host_api() {
  static constexpr GtkHostApi api{
      .version = gtk_host_api_version,
      .size = sizeof(GtkHostApi),
      .logger = [](std::string_view module) { return core::logger(module); },
      .error_text = [](std::exception_ptr error) { return tolva::error_text(error); },
      .exception_text = [](const std::exception &error) { return tolva::error_text(error); },
      .failure_json = [](std::exception_ptr error) { return tolva::failure_json(error); },
      .parse_json_or_discarded =
          [](std::string_view text) { return json::parse_or_discarded(text); },
      .brotli_decompress =
          [](std::string_view compressed, std::optional<std::size_t> size) {
            return core::brotli_decompress(compressed, size);
          },
      .new_cancel_token = [] { return core::CancelToken(); },
      .cancel = [](const core::CancelToken &token) { token.cancel(); },
      .find_asset = &find_asset,
      .decompress_asset = &decompress_asset,
      .find_window = &find_window,
      .content_security_policy = &content_security_policy,
      .judge_call = &judge_call,
      .is_local_page = &is_local_page,
      .opener_allows = &opener_allows,
      .judge_navigation = &judge_navigation,
      .open_with_default_handler = &shell::open_with_default_handler,
      .check_for_update = &check_for_update,
      .download_and_install = &download_and_install,
      .update_info_json = &update_info_json,
      .update_progress_json = &update_progress_json,
  };
  return api;
}

std::unique_ptr<shell::Shell> make_gtk_shell(GtkShellOptions options) {
  static GtkShellCreate *create = load_library();
  std::array<char, 512> refusal{};
  std::unique_ptr<shell::Shell> made(
      create(&gtk_host_api(), &options, refusal.data(), refusal.size()));
  if (!made) {
    fail("the desktop shell {} refused this launcher: {}", library_path().string(), refusal.data());
  }
  return made;
}

} // namespace tolva::host

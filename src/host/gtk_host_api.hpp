// What the desktop shell library may use of the launcher: one table of
// functions that the launcher fills and hands to the library's one entry
// point, `tolva_shell_gtk_create`. The library is linked with no undefined
// symbol of the launcher, so this table is all of the launcher's code it
// calls; the inline code of the launcher's headers (the types it is given,
// Json) it compiles itself.
//
// The version rule: `gtk_host_api_version` goes up by one with every change
// of the table (an entry added, removed, moved or given another signature)
// or of the entry point's parameters. The library refuses a table of another
// version or size with the reason. Besides, the launcher refuses a library
// of another build (`tolva_shell_gtk_build`), since the C++ types that pass
// through the table must be laid out alike on both sides.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "host/access.hpp"
#include "host/app_context.hpp"
#include "host/embedded_assets.hpp"
#include "host/shell_gtk.hpp"
#include "host/updater.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace spdlog {
class logger;
}

namespace tolva::host {

inline constexpr std::uint32_t gtk_host_api_version = 2;

struct GtkHostApi {
  std::uint32_t version;
  std::uint32_t size; // sizeof(GtkHostApi) where it was filled

  // Diagnostics, errors and documents (core).
  std::shared_ptr<spdlog::logger> (*logger)(std::string_view module);
  std::string (*error_text)(std::exception_ptr error);
  std::string (*exception_text)(const std::exception &error);
  // The failure object a reply carries beside the text (`failure_json`).
  Json (*failure_json)(std::exception_ptr error);
  Json (*parse_json_or_discarded)(std::string_view document);
  std::string (*brotli_decompress)(std::string_view compressed,
                                   std::optional<std::size_t> expected_size);
  // A token for the shell's own background work, and its cancel.
  core::CancelToken (*new_cancel_token)();
  void (*cancel)(const core::CancelToken &token);

  // The embedded front end.
  std::optional<EmbeddedAsset> (*find_asset)(std::string_view path);
  std::string (*decompress_asset)(const EmbeddedAsset &asset);

  // The application's windows and the rules of its pages.
  const WindowSettings *(*find_window)(const AppContext &context, std::string_view label);
  std::string (*content_security_policy)(const SecuritySettings &security);
  AccessDecision (*judge_call)(const AccessTable &table, std::string_view command,
                               std::string_view window_label, std::string_view page_url);
  bool (*is_local_page)(std::string_view url);
  bool (*opener_allows)(const AccessTable &table, std::string_view url);
  NavigationVerdict (*judge_navigation)(const AccessTable &table, std::string_view url,
                                        bool new_window, bool user_gesture);
  void (*open_with_default_handler)(std::string_view target);

  // The updater.
  std::optional<UpdateInfo> (*check_for_update)(const UpdaterConfig &config);
  void (*download_and_install)(const UpdaterConfig &config, const UpdateInfo &info,
                               const std::function<void(const UpdateProgress &)> &progress);
  Json (*update_info_json)(const UpdateInfo &info);
  Json (*update_progress_json)(const UpdateProgress &progress);
};

// Plain data: the same bytes on both sides of the library boundary.
static_assert(std::is_standard_layout_v<GtkHostApi> && std::is_trivially_copyable_v<GtkHostApi>);

// The launcher's table (shell_gtk_loader.cpp); the library gets it only
// through its entry point.
const GtkHostApi &gtk_host_api();

// The library's entry point: a new shell made from `options` (moved from),
// or null with the reason in `refusal` (cut to `refusal_size`, NUL ended)
// when `api` is of another version.
using GtkShellCreate = shell::Shell *(const GtkHostApi *api, GtkShellOptions *options,
                                      char *refusal, std::size_t refusal_size);
inline constexpr const char *gtk_shell_create_symbol = "tolva_shell_gtk_create";
inline constexpr const char *gtk_shell_build_symbol = "tolva_shell_gtk_build";

} // namespace tolva::host

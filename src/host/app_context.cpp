/*
 * Builds the application context from the configuration compiled into the program, and writes the
 * content security policy from it. build_app_context parses the JSON once and fills the context
 * section by section, taking the updater and crash report values from settings instead. A missing
 * key or a value of the wrong type ends the build with an error, and nested contexts name the
 * window or capability concerned. The address checks, the crash report origin and the access table
 * are made for the desktop shell only.
 */
#include "host/app_context.hpp"

#include "app_config_data.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "host/embedded_assets.hpp"
#include "host/minisign.hpp"
#include "net/url.hpp"

#include <memory>

namespace tolva::host {

namespace {

// "scheme://host[:port]" of an absolute http or https address.
std::optional<std::string> web_origin(const std::string &address) {
  const std::optional<net::UrlParts> url = net::try_read_url(address);
  if (!url || url->host.empty() || (url->scheme != "https" && url->scheme != "http")) {
    return std::nullopt;
  }
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) {
    origin += ":" + *url->port;
  }
  return origin;
}

std::vector<std::string> texts(const Json &value) {
  std::vector<std::string> out;
  for (const auto &item : value) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Null stands for "no limit". The callers read the key with at(), so it must still be present in
// the configuration.
std::optional<int> optional_int(const Json &value) {
  if (value.is_null()) {
    return std::nullopt;
  }
  return value.get<int>();
}

WindowSettings window_from_json(const Json &json) {
  WindowSettings w;
  // Read outside the context below, because the context's own text needs the label.
  w.label = json.at("label").get<std::string>();
  return with_context(fmt::format("window {}", w.label), [&] {
    w.page = json.at("page").get<std::string>();
    w.title = json.at("title").get<std::string>();
    w.width = json.at("width").get<int>();
    w.height = json.at("height").get<int>();
    w.min_width = optional_int(json.at("min_width"));
    w.min_height = optional_int(json.at("min_height"));
    w.max_width = optional_int(json.at("max_width"));
    w.max_height = optional_int(json.at("max_height"));
    w.centered = json.at("centered").get<bool>();
    w.resizable = json.at("resizable").get<bool>();
    w.maximizable = json.at("maximizable").get<bool>();
    w.minimizable = json.at("minimizable").get<bool>();
    w.closable = json.at("closable").get<bool>();
    w.decorations = json.at("decorations").get<bool>();
    w.transparent = json.at("transparent").get<bool>();
    const Json &colour = json.at("background_color");
    if (!colour.is_array() || colour.size() != 4) {
      fail("background_color must hold red, green, blue and alpha");
    }
    for (std::size_t i = 0; i < 4; ++i) {
      w.background_color[i] = colour[i].get<std::uint8_t>();
    }
    w.shadow = json.at("shadow").get<bool>();
    w.always_on_top = json.at("always_on_top").get<bool>();
    w.skip_taskbar = json.at("skip_taskbar").get<bool>();
    w.focus = json.at("focus").get<bool>();
    w.focusable = json.at("focusable").get<bool>();
    w.visible = json.at("visible").get<bool>();
    w.fullscreen = json.at("fullscreen").get<bool>();
    w.maximized = json.at("maximized").get<bool>();
    w.drag_drop = json.at("drag_drop").get<bool>();
    // Zero is refused along with negative sizes. Being inside the context, the failure names the
    // window.
    if (w.width <= 0 || w.height <= 0) {
      fail("the size must be positive");
    }
    return w;
  });
}

// Every capability grants each operation of its permission sets once for
// its local pages and once for each remote pattern.
AccessTable access_from_json(const Json &config) {
  AccessTable table;
  const Json &sets = config.at("permission_sets");
  for (const Json &capability : config.at("capabilities")) {
    std::string identifier = capability.at("identifier").get<std::string>();
    with_context(fmt::format("capability {}", identifier), [&] {
      std::vector<std::string> windows = texts(capability.at("windows"));
      // One entry for each origin the capability covers, with nullopt standing for the
      // application's own pages, as grant_applies expects.
      std::vector<std::optional<UrlPattern>> contexts;
      if (capability.at("local").get<bool>()) {
        contexts.emplace_back(std::nullopt);
      }
      for (const Json &pattern : capability.at("remote")) {
        contexts.emplace_back(parse_url_pattern(pattern.get<std::string>()));
      }
      for (const Json &set_name : capability.at("permissions")) {
        auto set = sets.find(set_name.get<std::string>());
        if (set == sets.end()) {
          fail("no permission set {}", set_name.get<std::string>());
        }
        for (const Json &key : *set) {
          // Capabilities that share an operation add to the same list, so their grants accumulate.
          // The key must be written without the "plugin:" prefix, since judge_call strips it
          // before the lookup. A capability that is local and has two remote patterns adds three
          // grants to each key here.
          auto &grants = table.allowed[key.get<std::string>()];
          for (const auto &context : contexts) {
            // The web view list stays empty, so these grants match by window label alone; with no
            // window patterns either, a grant would never apply.
            grants.push_back(AccessGrant{context, windows, {}});
          }
        }
      }
    });
  }
  const Json &opener = config.at("opener_scope");
  table.plugin_scopes["opener"] = PluginScope{texts(opener.at("allow")), texts(opener.at("deny"))};
  return table;
}

// The icon of every window that sets none: 32 x 32 RGBA, an amber rounded
// square with a dark "T".
WindowIcon default_window_icon() {
  constexpr int size = 32;
  // Four bytes a pixel, 4096 in all, starting at zero. Pixels outside the square are skipped below
  // and so stay fully transparent.
  WindowIcon icon{size, size, std::string(std::size_t{size} * size * 4, '\0')};
  auto inside_rounded = [](int x, int y) {
    constexpr int r = 7, lo = 1, hi = size - 2;
    if (x < lo || x > hi || y < lo || y > hi) {
      return false;
    }
    // Clamps the point to the inner square from 8 to 23, which gives the nearest corner centre;
    // along the straight edges only one axis differs. The corner (1, 1) is 7 away on both axes,
    // and 49 + 49 exceeds 49, so it is outside, while (1, 15) gives 49 + 0 and is inside.
    int cx = x < lo + r ? lo + r : (x > hi - r ? hi - r : x);
    int cy = y < lo + r ? lo + r : (y > hi - r ? hi - r : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      char *px = &icon.rgba[(static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x)) * 4];
      if (!inside_rounded(x, y)) {
        continue;
      }
      // The crossbar covers rows 8 to 11 and columns 8 to 23; the stem covers columns 14 to 17
      // down to row 24.
      bool letter =
          (y >= 8 && y <= 11 && x >= 8 && x <= 23) || (x >= 14 && x <= 17 && y >= 8 && y <= 24);
      px[0] = static_cast<char>(letter ? 0x1a : 0xf5);
      px[1] = static_cast<char>(letter ? 0x1a : 0xb3);
      px[2] = static_cast<char>(letter ? 0x1a : 0x01);
      px[3] = static_cast<char>(0xff);
    }
  }
  return icon;
}

} // namespace

AppContext build_app_context(ContextFor shell) {
  const bool desktop = shell == ContextFor::desktop;
  return with_context("building the application context", [desktop] {
    const Json config = Json::parse(generated::app_config_json);
    AppContext context;
    context.product_name = config.at("product_name").get<std::string>();
    context.version = core::app_version;
    context.identifier = config.at("identifier").get<std::string>();
    context.front_end_dist = config.at("front_end_dist").get<std::string>();
    context.development_url = config.at("development_url").get<std::string>();
    // Checked while the context is built, so that a desktop shell does not start with an address
    // that cannot be used. Other shells skip this and keep the text as it is.
    if (desktop && !web_origin(context.development_url)) {
      fail("the development address {} does not parse", context.development_url);
    }
    context.bundle_icons = texts(config.at("bundle_icons"));

    const Json &package = config.at("package");
    context.package =
        PackageInfo{package.at("name").get<std::string>(), core::app_version,
                    texts(package.at("authors")), package.at("description").get<std::string>(),
                    package.at("package_name").get<std::string>()};

    for (const Json &window : config.at("windows")) {
      context.windows.push_back(window_from_json(window));
    }
    context.deep_link_schemes = texts(config.at("deep_link_schemes"));

    const Json &updater = config.at("updater");
    std::string endpoint = core::setting(updater.at("endpoint_setting").get<std::string>());
    if (desktop && !web_origin(endpoint)) {
      fail("the update address {} does not parse", endpoint);
    }
    context.updater.endpoints = {endpoint};
    context.updater.public_key = core::setting(updater.at("public_key_setting").get<std::string>());
    // The parsed key is dropped and the context keeps the text, so this call serves only as a
    // check, and it runs for every kind of shell.
    parse_minisign_public_key(context.updater.public_key);
    context.updater.windows_install_mode = updater.at("windows_install_mode").get<std::string>();

    const Json &csp = config.at("security").at("content_security_policy");
    for (const auto &[directive, sources] : csp.items()) {
      context.security.csp.emplace_back(directive, texts(sources));
    }
    for (std::string_view digest : inline_script_digests()) {
      context.security.inline_script_digests.emplace_back(digest);
    }
    for (std::string_view digest : script_file_digests()) {
      context.security.script_file_digests.emplace_back(digest);
    }
    Json crash = core::setting_json("crash_report_config");
    // The contains test must precede the index, which would otherwise insert a null "dsn" into
    // this object. An address without a usable web origin is no error: the origin stays empty and
    // the policy leaves it out.
    if (desktop && crash.is_object() && crash.contains("dsn") && crash["dsn"].is_string()) {
      context.security.crash_report_origin =
          web_origin(crash["dsn"].get<std::string>()).value_or("");
    }

    // Elsewhere the table stays empty, and judge_call then refuses whatever needs a grant.
    if (desktop) {
      context.access = access_from_json(config);
    }
    context.default_icon = default_window_icon();
    return context;
  });
}

// The pointer refers into context.windows, so it is valid only while that list lives unchanged.
// The first window with the label wins, and null means there is none.
const WindowSettings *find_window(const AppContext &context, std::string_view label) {
  for (const auto &window : context.windows) {
    if (window.label == label) {
      return &window;
    }
  }
  return nullptr;
}

std::string content_security_policy(const SecuritySettings &security) {
  std::string policy;
  for (const auto &[directive, sources] : security.csp) {
    std::string line = directive;
    for (const auto &source : sources) {
      if (source == "{script_digests}") {
        // Digests go in exactly as stored, so they must already have the form a policy source
        // needs. With no digests the placeholder simply vanishes.
        for (const auto &digest : security.inline_script_digests) {
          line += " " + digest;
        }
      } else if (source == "{crash_report_origin}") {
        if (!security.crash_report_origin.empty()) {
          line += " " + security.crash_report_origin;
        }
      } else if (source == "'self'") {
        // The application's own scheme is named too: how a web view matches
        // 'self' for a custom scheme is not something to rely on.
        line += " 'self' " + std::string(app_origin);
      } else {
        line += " " + source;
      }
    }
    if (!policy.empty()) {
      policy += "; ";
    }
    policy += line;
  }
  return policy;
}

} // namespace tolva::host

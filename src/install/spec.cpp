/*
 * Turns a command argument into a checked target and derives its loader kind and instance folder.
 * `read_spec` parses first and checks second, so its callers get a spec that has passed
 * `check_spec`. The check and the folder naming share `is_plain_name`, and the naming repeats that
 * test because a spec can also be built without `read_spec`.
 */
#include "install/spec.hpp"

#include "core/error.hpp"
#include "core/record.hpp"
#include "install/folder_name.hpp"

namespace tolva::install {

const json::Record<Spec> &json_record(json::Tag<Spec>) {
  static const json::Record<Spec> record{
      "Spec", json::required("game", &Spec::game), json::optional("loader", &Spec::loader),
      json::optional("loader_version", &Spec::loader_version), json::optional("name", &Spec::name)};
  return record;
}

bool is_plain_name(std::string_view text) {
  if (text.empty() || text == "." || text == "..") {
    return false;
  }
  for (char c : text) {
    // Where char is signed, bytes of non-ASCII UTF-8 text are negative and would count as below
    // 0x20. The cast keeps such names allowed.
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

void check_spec(const Spec &spec) {
  // `is_plain_name` refuses an empty text too, but its message would not tell the user that the
  // version is empty.
  if (spec.game.empty()) {
    throw Error("the game version is empty");
  }
  auto check = [](std::string_view key, std::string_view text) {
    if (!is_plain_name(text)) {
      fail("`{}` may not contain \"/\", \"\\\", \":\" or control characters, nor be \".\" or "
           "\"..\"",
           key);
    }
  };
  check("game", spec.game);
  // An empty loader or loader version names no folder or file of its own, so
  // it passes (the front end may send "" for the plain game).
  if (spec.loader && !spec.loader->empty()) {
    check("loader", *spec.loader);
  }
  if (spec.loader_version && !spec.loader_version->empty()) {
    check("loader_version", *spec.loader_version);
  }
}

Spec read_spec(const Json &value) {
  Spec spec = json::from_json<Spec>(value);
  check_spec(spec);
  return spec;
}

std::optional<LoaderKind> loader_kind(const Spec &spec) {
  return spec.loader ? parse_loader(*spec.loader) : std::nullopt;
}

std::optional<ForgeKind> forge_kind(const Spec &spec) {
  const std::optional<LoaderKind> kind = loader_kind(spec);
  return kind ? forge_kind(*kind) : std::nullopt;
}

std::string instance_dir_name(const Spec &spec) {
  if (spec.name) {
    return install::instance_folder_name(*spec.name);
  }
  // Game "1.20.1" with loader "fabric" gives "1.20.1-fabric". The loader version takes no part, so
  // specs that differ only in it share a folder.
  std::string folder = spec.loader ? spec.game + "-" + *spec.loader : spec.game;
  return is_plain_name(folder) ? folder : install::instance_folder_name(folder);
}

std::filesystem::path instance_dir_for_spec(const std::filesystem::path &root, const Spec &spec) {
  return root / "instances" / instance_dir_name(spec);
}

// An absent kind compares unequal to any value, so a plain game gives false.
bool is_optifine(const Spec &spec) { return loader_kind(spec) == LoaderKind::optifine; }

} // namespace tolva::install

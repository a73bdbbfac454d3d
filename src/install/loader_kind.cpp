/*
 * Translates loader kinds to and from their codes by searching the loader_names table. The JSON
 * codec uses the same table, so the codes it reads, writes and lists in its error text stay in
 * step. A new kind needs a row there, and a kind served by the Forge installer also needs a case
 * in both conversions below.
 */
#include "install/loader_kind.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>

namespace tolva::install {

namespace {

// The search result is dereferenced unchecked, so every enumerator must have a row in
// loader_names.
const LoaderName &name_entry(LoaderKind kind) {
  return *std::ranges::find(loader_names, kind, &LoaderName::kind);
}

} // namespace

std::string_view to_string(LoaderKind kind) { return name_entry(kind).code; }

std::string_view title_of(LoaderKind kind) { return name_entry(kind).title; }

std::optional<LoaderKind> parse_loader(std::string_view code) {
  const auto it = std::ranges::find(loader_names, code, &LoaderName::code);
  if (it == loader_names.end()) {
    return std::nullopt;
  }
  return it->kind;
}

// An unknown code gives an empty optional, which equals no kind, so the answer is false.
bool names_loader(std::string_view code, LoaderKind kind) { return parse_loader(code) == kind; }

bool is_mod_loader(LoaderKind kind) { return name_entry(kind).mod_loader; }

bool names_mod_loader(std::string_view code) {
  const std::optional<LoaderKind> kind = parse_loader(code);
  return kind && is_mod_loader(*kind);
}

std::optional<ForgeKind> forge_kind(LoaderKind kind) {
  switch (kind) {
  case LoaderKind::forge:
    return ForgeKind::forge;
  case LoaderKind::neoforge:
    return ForgeKind::neoforge;
  default:
    return std::nullopt;
  }
}

// Whatever is not forge becomes neoforge, so a third ForgeKind would need its own branch.
LoaderKind loader_kind(ForgeKind kind) {
  return kind == ForgeKind::forge ? LoaderKind::forge : LoaderKind::neoforge;
}

} // namespace tolva::install

namespace tolva::json {

void Codec<install::LoaderKind>::read(Input &in, install::LoaderKind &out) {
  if (in.peek() != Kind::string) {
    in.fail_type("a string");
  }
  const std::string code{in.read_string()};
  if (const auto kind = install::parse_loader(code)) {
    out = *kind;
    return;
  }
  // Lists the codes in table order, with no separator before the first: `vanilla`, `fabric` and so
  // on.
  std::string expected;
  for (const auto &name : install::loader_names) {
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name.code);
  }
  in.fail(fmt::format("unknown variant `{}`, expected one of {}", code, expected));
}

void Codec<install::LoaderKind>::write(Output &out, install::LoaderKind kind) {
  out.string(install::to_string(kind));
}

// Gives {"enum": ["vanilla", "fabric", ...]}; no nested record is involved, so the parameter stays
// unnamed.
Json Codec<install::LoaderKind>::wire_type(std::vector<const RecordBase *> &) {
  Json names = Json::array();
  for (const auto &name : install::loader_names) {
    names.push_back(name.code);
  }
  return Json{{"enum", std::move(names)}};
}

} // namespace tolva::json

// The loader kinds' name table: codes both ways, the words it refuses, the
// narrow views the loaders use, and the copy of the list the page reads.
#include "core/json.hpp"
#include "install/loader_kind.hpp"
#include "install/spec.hpp"
#include "loader/fabric.hpp"
#include "support/build_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace tolva::install {
namespace {

TEST(LoaderKindNames, EveryKindHasOneCodeThatReadsBackAsItself) {
  struct Case {
    LoaderKind kind;
    std::string_view code;
    std::string_view title;
    bool mod_loader;
    std::optional<ForgeKind> forge;
    std::optional<loader::ProfileKind> profile;
  };
  // The codes stored in instance rows and install records: a change here
  // orphans stored instances, so the table is spelled out once more.
  const Case cases[] = {
      {LoaderKind::vanilla, "vanilla", "Vanilla", false, std::nullopt, std::nullopt},
      {LoaderKind::fabric, "fabric", "Fabric", true, std::nullopt, loader::ProfileKind::fabric},
      {LoaderKind::quilt, "quilt", "Quilt", true, std::nullopt, loader::ProfileKind::quilt},
      {LoaderKind::forge, "forge", "Forge", true, ForgeKind::forge, std::nullopt},
      {LoaderKind::neoforge, "neoforge", "NeoForge", true, ForgeKind::neoforge, std::nullopt},
      {LoaderKind::optifine, "optifine", "OptiFine", false, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(std::size(cases), loader_names.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(loader_names[i].kind, c.kind) << c.code << ": the page's order";
    EXPECT_EQ(to_string(c.kind), c.code);
    EXPECT_EQ(title_of(c.kind), c.title) << c.code;
    EXPECT_EQ(parse_loader(c.code), c.kind) << c.code;
    EXPECT_TRUE(names_loader(c.code, c.kind)) << c.code;
    EXPECT_EQ(is_mod_loader(c.kind), c.mod_loader) << c.code;
    EXPECT_EQ(names_mod_loader(c.code), c.mod_loader) << c.code;
    EXPECT_EQ(forge_kind(c.kind), c.forge) << c.code;
    if (c.forge) {
      EXPECT_EQ(loader_kind(*c.forge), c.kind) << c.code;
    }
    EXPECT_EQ(loader::profile_kind(c.kind), c.profile) << c.code;
    if (c.profile) {
      EXPECT_EQ(loader::kind_word(*c.profile), c.code);
    }
    const Spec spec{std::nullopt, "1.20.1", std::string(c.code), std::nullopt};
    EXPECT_EQ(loader_kind(spec), c.kind) << c.code;
    EXPECT_EQ(is_optifine(spec), c.kind == LoaderKind::optifine) << c.code;
  }
}

TEST(LoaderKindNames, OnlyTheExactCodeNamesAKind) {
  // Neighbours of real codes: other spellings, padding, the index's and the
  // catalogue's own words, and a code with a NUL after it.
  const std::string_view refused[] = {
      "",       "Fabric",    "FORGE",         " fabric",
      "quilt ", "neo-forge", "fabric-loader", "none",
      "iris",   "minecraft", "datapack",      std::string_view("vanilla\0", 8)};
  for (std::string_view word : refused) {
    EXPECT_EQ(parse_loader(word), std::nullopt) << "\"" << word << "\"";
    EXPECT_FALSE(names_mod_loader(word)) << "\"" << word << "\"";
    for (const LoaderName &name : loader_names) {
      EXPECT_FALSE(names_loader(word, name.kind)) << "\"" << word << "\" " << name.code;
    }
  }
  // No loader at all, or one the table does not know, is no kind.
  EXPECT_EQ(loader_kind(Spec{std::nullopt, "1.20.1", std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(loader_kind(Spec{std::nullopt, "1.20.1", "Forge", std::nullopt}), std::nullopt);
  EXPECT_EQ(forge_kind(Spec{std::nullopt, "1.20.1", "Forge", std::nullopt}), std::nullopt);
  EXPECT_EQ(loader::profile_kind(Spec{std::nullopt, "1.20.1", std::nullopt, std::nullopt}),
            std::nullopt);
}

TEST(LoaderKindNames, MatchTheListSharedWithThePage) {
  std::ifstream in(std::string(test::source_dir) + "/ui/src/lib/bridge/loaders.json");
  ASSERT_TRUE(in) << "the shared loader list is missing";
  const Json shared = Json::parse(in);
  const Json &list = shared.at("loaders");
  ASSERT_EQ(list.size(), loader_names.size());
  for (std::size_t i = 0; i < loader_names.size(); ++i) {
    EXPECT_EQ(list[i], (Json{{"code", std::string(loader_names[i].code)},
                             {"modLoader", loader_names[i].mod_loader}}))
        << "entry " << i;
  }
  std::set<std::string_view> codes;
  std::set<LoaderKind> kinds;
  for (const LoaderName &name : loader_names) {
    EXPECT_TRUE(codes.insert(name.code).second) << name.code << " is listed twice";
    EXPECT_TRUE(kinds.insert(name.kind).second) << name.code << " repeats a kind";
  }
}

} // namespace
} // namespace tolva::install

/*
 * Checks how a download address turns into a place in the local store, and which sources are then
 * tried for it. The host, and for some hosts the start of the path, picks a folder, which gives a
 * relative path or nothing. That one relative path serves twice: behind the store's root it names
 * a file, and behind a mirror's base it forms an address. Both halves are tables of cases run
 * against the same example host table, so a new rule is covered by adding a row.
 */
#include "net/mirror_candidates.hpp"
#include "net/mirror_hosts.hpp"

#include <gtest/gtest.h>

namespace tolva::net {

// GoogleTest finds this printer through the namespace of its argument, so it has to stand in
// tolva::net itself; inside the unnamed namespace below, that lookup would miss it.
void PrintTo(const SourceCandidate &candidate, std::ostream *out) {
  *out << (candidate.is_store_file() ? "file " + candidate.path.string() : "url " + candidate.url);
}

namespace {

// The public hosts as shipped, and example hosts for the maker's rows.
HostTable example_hosts() {
  HostTable hosts = build_host_table();
  hosts.maker_download = "dl.example.org";
  hosts.maker_dev_game_server = "gs-dev.example.org";
  // The leading dot is part of the suffix: acme.onrender.com ends with it, while onrender.com
  // alone does not and is refused.
  hosts.client_profile_suffix = ".onrender.com";
  return hosts;
}

struct RelCase {
  const char *url;
  // Null means the address has no place in the store, which is different from an empty path: a
  // bare libraries host still gives "libraries/".
  std::optional<std::string> rel;
};

TEST(StoreRelPath, MapsEveryKnownHostAndRefusesTheRest) {
  // Some hosts are accepted for certain paths only, and the matched prefix is replaced, not kept:
  // /repository/release/org/quiltmc/x.jar on the Quilt host becomes maven/org/quiltmc/x.jar, and
  // without that prefix the answer is null. Several Maven hosts share the maven folder, while
  // Maven Central has its own. For client profiles, whatever stands before client-profiles/ is
  // dropped, so /x/client-profiles/p/1.json and /client-profiles/p/1.json land on the same file.
  // The customer's host name in the path keeps two customers' p/1.json apart.
  const RelCase cases[] = {
      {"https://resources.download.minecraft.net/ab/abcdef", "assets/ab/abcdef"},
      {"https://libraries.minecraft.net/a/b/c.jar", "libraries/a/b/c.jar"},
      {"https://libraries.minecraft.net", "libraries/"},
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json",
       "mc/game/version_manifest_v2.json"},
      {"https://piston-data.mojang.com/v1/objects/abc/client.jar", "v1/objects/abc/client.jar"},
      {"https://launchermeta.mojang.com/v1/products/java-runtime/x/all.json",
       "v1/products/java-runtime/x/all.json"},
      {"https://launcher.mojang.com/v1/objects/abc/server.jar", "v1/objects/abc/server.jar"},
      {"https://api.modrinth.com/v2/project/abc", "modrinth/v2/project/abc"},
      {"https://cdn.modrinth.com/data/AAAA/versions/BBBB/x.jar",
       "modrinth-cdn/data/AAAA/versions/BBBB/x.jar"},
      {"http://cdn.modrinth.com/data/AAAA/versions/BBBB/x.jar",
       "modrinth-cdn/data/AAAA/versions/BBBB/x.jar"},
      {"https://api.curseforge.com/v1/mods/1", "curseforge/v1/mods/1"},
      {"https://edge.forgecdn.net/files/1/2/x.jar", "forgecdn/files/1/2/x.jar"},
      {"https://meta.fabricmc.net/v2/versions/loader", "fabric-meta/v2/versions/loader"},
      {"https://meta.quiltmc.org/v3/versions/loader", "quilt-meta/v3/versions/loader"},
      {"https://maven.fabricmc.net/net/fabricmc/x.jar", "maven/net/fabricmc/x.jar"},
      {"https://maven.quiltmc.org/repository/release/org/quiltmc/x.jar", "maven/org/quiltmc/x.jar"},
      {"https://maven.quiltmc.org/org/quiltmc/x.jar", std::nullopt},
      {"https://maven.minecraftforge.net/net/minecraftforge/forge/x/y.jar",
       "maven/net/minecraftforge/forge/x/y.jar"},
      {"https://files.minecraftforge.net/maven/net/minecraftforge/forge/x/y.jar",
       "maven/net/minecraftforge/forge/x/y.jar"},
      {"https://files.minecraftforge.net/other/y.jar", std::nullopt},
      {"https://maven.neoforged.net/api/maven/versions/releases/net/neoforged/neoforge",
       "neoforge-api/releases/net/neoforged/neoforge"},
      {"https://maven.neoforged.net/releases/net/neoforged/neoforge/x/y.jar",
       "maven/net/neoforged/neoforge/x/y.jar"},
      {"https://maven.neoforged.net/snapshots/x.jar", std::nullopt},
      {"https://repo.maven.apache.org/maven2/a/b.jar", "maven-central/maven2/a/b.jar"},
      {"https://authlib-injector.yushi.moe/artifact/latest.json",
       "mirrors/authlib-injector/artifact/latest.json"},
      {"https://bmclapi2.bangbang93.com/forge/minecraft/1.20.1", "forge/minecraft/1.20.1"},
      {"https://bmclapi2.bangbang93.com/maven/com/optifine/x.jar", "maven/com/optifine/x.jar"},
      {"https://bmclapi2.bangbang93.com/neoforge/list/1.21", "neoforge/list/1.21"},
      {"https://bmclapi2.bangbang93.com/optifine/1.20.1/HD_U_I6", "optifine/1.20.1/HD_U_I6"},
      {"https://bmclapi2.bangbang93.com/version/1.20.1/client", std::nullopt},
      {"https://dl.example.org/modpacks/a/b.mrpack", "tolva-packs/modpacks/a/b.mrpack"},
      {"https://dl.example.org/x/client-profiles/p/1.json", "tolva-client-profiles/p/1.json"},
      {"https://dl.example.org/client-profiles/p/1.json", "tolva-client-profiles/p/1.json"},
      {"https://dl.example.org/other/file", std::nullopt},
      {"https://gs-dev.example.org/api/client-profiles/p.json", "tolva-client-profiles/p.json"},
      {"https://gs-dev.example.org/modpacks/a.mrpack", std::nullopt},
      // Customers of the hosting provider keep their host name as a folder.
      {"https://acme.onrender.com/client-profiles/p/1.json",
       "tolva-client-profiles/acme.onrender.com/p/1.json"},
      {"https://other.onrender.com/x/client-profiles/p/1.json",
       "tolva-client-profiles/other.onrender.com/p/1.json"},
      {"https://acme.onrender.com/files/p/1.json", std::nullopt},
      {"https://Acme.onrender.com/client-profiles/p/1.json", std::nullopt},
      {"https://onrender.com/client-profiles/p/1.json", std::nullopt},
      // Byte-for-byte hosts: letter case, a port or user information differ.
      {"https://Libraries.minecraft.net/a/b/c.jar", std::nullopt},
      {"https://libraries.minecraft.net:443/a/b/c.jar", std::nullopt},
      {"https://user@libraries.minecraft.net/a/b/c.jar", std::nullopt},
      {"HTTPS://libraries.minecraft.net/a/b/c.jar", std::nullopt},
      // The path is used as it is, query included.
      {"https://api.modrinth.com/v2/search?query=a%20b&limit=5",
       "modrinth/v2/search?query=a%20b&limit=5"},
      {"https://libraries.minecraft.net/a/../b.jar", "libraries/a/../b.jar"},
      {"", std::nullopt},
      {"ftp://libraries.minecraft.net/a.jar", std::nullopt},
      {"https://example.com/a.jar", std::nullopt},
  };
  auto hosts = example_hosts();
  for (const auto &c : cases) {
    EXPECT_EQ(net::store_rel_path_for_url(hosts, c.url), c.rel) << c.url;
  }
}

TEST(StoreRelPath, BuiltInPublicHostsHaveTheDocumentedLengths) {
  auto hosts = net::build_host_table();
  // Hosts are compared byte for byte, so one extra or lost character would stop a host from
  // matching at all. The fields hold the bare name without scheme, port or slash:
  // libraries.minecraft.net is 9 + 1 + 9 + 1 + 3 = 23. A wrong letter of equal length passes here
  // and is caught by the mapping table above.
  const std::pair<std::string HostTable::*, std::size_t> lengths[] = {
      {&HostTable::assets, 32},           {&HostTable::libraries, 23},
      {&HostTable::piston_meta, 22},      {&HostTable::piston_data, 22},
      {&HostTable::launcher_meta, 23},    {&HostTable::launcher, 19},
      {&HostTable::modrinth_api, 16},     {&HostTable::modrinth_cdn, 16},
      {&HostTable::curseforge_api, 18},   {&HostTable::curseforge_cdn, 17},
      {&HostTable::fabric_meta, 17},      {&HostTable::quilt_meta, 16},
      {&HostTable::fabric_maven, 18},     {&HostTable::quilt_maven, 17},
      {&HostTable::forge_maven, 24},      {&HostTable::forge_files, 24},
      {&HostTable::neoforge_maven, 19},   {&HostTable::maven_central, 21},
      {&HostTable::authlib_injector, 26}, {&HostTable::loader_mirror, 23},
  };
  for (const auto &[field, length] : lengths) {
    EXPECT_EQ((hosts.*field).size(), length) << hosts.*field;
  }
  EXPECT_EQ(hosts.client_profile_suffix.size(), 13u);
  // Without the dot, an unrelated host whose name merely ends in the same letters would count as a
  // customer.
  EXPECT_EQ(hosts.client_profile_suffix.front(), '.');
}

// An unset field must switch its rule off. The first address has an empty host, which a plain
// comparison would find equal to an empty field; in the second, any host ends with an empty
// suffix, so x.y would pass as a customer.
TEST(StoreRelPath, AnEmptyHostFieldMatchesNothing) {
  net::HostTable hosts; // every field empty
  EXPECT_EQ(net::store_rel_path_for_url(hosts, "https:///a.jar"), std::nullopt);
  EXPECT_EQ(net::store_rel_path_for_url(hosts, "https://x.y/client-profiles/a"), std::nullopt);
}

SourceCandidate file(const char *path) { return SourceCandidate::store_file(path); }
SourceCandidate at(const char *url) { return SourceCandidate::at(url); }

struct CandidateCase {
  const char *name;
  std::vector<std::string> extra;
  std::vector<std::string> mirrors;
  const char *url;
  std::vector<net::SourceCandidate> expected;
};

TEST(CandidateSources, StoreFileThenExtraThenMirrorsThenTheUrl) {
  const char *cdn = "https://cdn.modrinth.com/data/AAAA/versions/BBBB/x.jar";
  // The comparison covers order as well as content. A host without a relative path gets no store
  // file and no mirror, just its own address, and even empty text yields that one entry. A ".."
  // costs the address its store file but not its mirrors. A "." is removed for the file alone:
  // /a/./b.jar is looked up as /s/libraries/a/b.jar, while the mirror address keeps the dot. A
  // query stays part of the file name.
  const CandidateCase cases[] = {
      {"one mirror",
       {},
       {"https://mirror.test"},
       cdn,
       {file("/s/modrinth-cdn/data/AAAA/versions/BBBB/x.jar"),
        at("https://mirror.test/modrinth-cdn/data/AAAA/versions/BBBB/x.jar"), at(cdn)}},
      {"trailing slashes",
       {},
       {"https://mirror.test//"},
       cdn,
       {file("/s/modrinth-cdn/data/AAAA/versions/BBBB/x.jar"),
        at("https://mirror.test/modrinth-cdn/data/AAAA/versions/BBBB/x.jar"), at(cdn)}},
      {"extra bases first",
       {"https://extra.test/base"},
       {"https://m1.test", "https://m2.test"},
       "https://libraries.minecraft.net/a/b.jar",
       {file("/s/libraries/a/b.jar"), at("https://extra.test/base/libraries/a/b.jar"),
        at("https://m1.test/libraries/a/b.jar"), at("https://m2.test/libraries/a/b.jar"),
        at("https://libraries.minecraft.net/a/b.jar")}},
      {"unknown host",
       {},
       {"https://mirror.test"},
       "https://example.com/a.jar",
       {at("https://example.com/a.jar")}},
      {"capital letter",
       {},
       {"https://mirror.test"},
       "https://CDN.modrinth.com/a.jar",
       {at("https://CDN.modrinth.com/a.jar")}},
      {"dot-dot: no stored copy, mirror keeps the path as it is",
       {},
       {"https://mirror.test"},
       "https://libraries.minecraft.net/a/../b.jar",
       {at("https://mirror.test/libraries/a/../b.jar"),
        at("https://libraries.minecraft.net/a/../b.jar")}},
      {"dot components dropped from the stored copy only",
       {},
       {"https://mirror.test"},
       "https://libraries.minecraft.net/a/./b.jar",
       {file("/s/libraries/a/b.jar"), at("https://mirror.test/libraries/a/./b.jar"),
        at("https://libraries.minecraft.net/a/./b.jar")}},
      {"query string",
       {},
       {"https://mirror.test"},
       "https://api.modrinth.com/v2/x?a=1",
       {file("/s/modrinth/v2/x?a=1"), at("https://mirror.test/modrinth/v2/x?a=1"),
        at("https://api.modrinth.com/v2/x?a=1")}},
      {"empty text", {}, {"https://mirror.test"}, "", {at("")}},
  };
  for (const auto &c : cases) {
    // The settings take the mirrors before the extra bases, the reverse of the case's field order.
    // Both are lists of strings, so a swap would still compile, and only the "extra bases first"
    // row would notice it.
    net::MirrorSettings settings{"/s", c.mirrors, c.extra, example_hosts()};
    EXPECT_EQ(net::candidate_sources(settings, c.url), c.expected) << c.name;
  }
}

} // namespace
} // namespace tolva::net

/*
 * Checks what mrpack_import and inspect_mrpack make of an archive: the full report for a good
 * pack, and the message or failure object for bad ones. Each test writes an archive to the
 * fixture's one pack() path and hands it to the importer; refusal() turns a throw into text, and
 * refusal_of() first builds the archive from a manifest and entries. Archives that the ordinary
 * writer would not produce come from patching a finished file or from StoredArchive, which writes
 * the ZIP records itself.
 */
#include "modpacks/import.hpp"

#include "core/error.hpp"
#include "modpacks_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

namespace tolva::modpacks {
namespace {

namespace fs = std::filesystem;
using fixture::make_archive;
using fixture::make_pack;
using fixture::pack_file;
using fixture::pack_manifest;
using fixture::PackEntry;
using tolva::test::read_file;
using tolva::test::write_file;

class ModpackImportTest : public tolva::test::BaseTest {
protected:
  fs::path pack() const { return temp() / "pack.mrpack"; }

  // A pass is the word "accepted", so one comparison covers both outcomes. The text comes from
  // error_text, which is expected to put the context in front of the cause.
  std::string refusal(const fs::path &archive) {
    try {
      mrpack_import(archive);
    } catch (const std::exception &e) {
      return error_text(e);
    }
    return "accepted";
  }
  std::string refusal_of(const Json &manifest, std::vector<PackEntry> entries = {}) {
    make_pack(pack(), manifest, std::move(entries));
    return refusal(pack());
  }
};

TEST_F(ModpackImportTest, InspectionOfAValidPack) {
  Json files = Json::array({
      pack_file("mods/a.jar", "aaa"),
      pack_file("mods/opt.jar", "optional!", {}, {{"client", "optional"}}),
      pack_file("mods/server.jar", "srv", {}, {{"client", "unsupported"}, {"server", "required"}}),
      pack_file("config/b.txt", "b", {}, {{"server", "unsupported"}}),
  });
  // Index 3 is config/b.txt; without a size it is reported as 0. This must happen before
  // pack_manifest takes its copy of the list.
  files[3].erase("fileSize");
  Json manifest = pack_manifest(files);
  manifest["name"] = "  Spaced  ";
  // The entries are out of order: client-overrides comes first and b.txt before a.txt, while the
  // report lists the overrides layer first and sorts paths within a layer. The folder entry and
  // the server override are not reported as overrides.
  make_pack(pack(), manifest,
            {{"client-overrides/a.txt", "c"},
             {"overrides/b.txt", "bb"},
             {"overrides/a.txt", "aaaa"},
             {"overrides/config/", ""},
             {"server-overrides/server.properties", "x"},
             {"README.txt", "r"},
             {"LICENSE", "l"},
             {"icon.png", "png"}});

  const Json inspection = json::to_json(inspect_mrpack(pack()));
  // total_size counts the required and optional files, 3 + 0 + 9 = 12; the 7 bytes of overrides
  // and the server-only jar stay out. The name keeps its spaces, and a.txt appears once for each
  // layer that has it.
  const Json expected = {
      {"source", pack().string()},
      {"format_version", 1},
      {"game", "minecraft"},
      {"version_id", "1.0.0"},
      {"name", "  Spaced  "},
      {"summary", "A pack"},
      {"minecraft", "1.20.1"},
      {"loader", "fabric"},
      {"loader_version", "0.16.10"},
      {"files",
       Json::array(
           {{{"path", "mods/a.jar"}, {"size", 3}, {"optional", false}, {"downloads", 1}},
            {{"path", "config/b.txt"}, {"size", 0}, {"optional", false}, {"downloads", 1}}})},
      {"optional_files",
       Json::array(
           {{{"path", "mods/opt.jar"}, {"size", 9}, {"optional", true}, {"downloads", 1}}})},
      {"overrides", Json::array({{{"path", "a.txt"}, {"layer", "overrides"}, {"size", 4}},
                                 {{"path", "b.txt"}, {"layer", "overrides"}, {"size", 2}},
                                 {{"path", "a.txt"}, {"layer", "client-overrides"}, {"size", 1}}})},
      {"total_size", 12},
      {"warnings", Json::array({"2 extra archive file(s) were ignored"})},
  };
  EXPECT_EQ(inspection, expected) << inspection.dump(2);
  EXPECT_EQ(inspection.dump(), expected.dump()); // key order too
}

TEST_F(ModpackImportTest, LoaderFromDependencies) {
  struct Case {
    Json deps;
    const char *loader;
    Json version;
  };
  // Both spellings of NeoForge give the same loader. Without a loader dependency the pack is
  // vanilla with a null version, and the version text is passed on untrimmed, as " 0.2 " shows.
  const Case cases[] = {
      {{{"minecraft", "1.20.1"}}, "vanilla", nullptr},
      {{{"minecraft", "1.20.1"}, {"neo-forge", "20.4.1"}}, "neoforge", "20.4.1"},
      {{{"minecraft", "1.20.1"}, {"neoforge", "20.4.2"}}, "neoforge", "20.4.2"},
      {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}, "forge", "47.2.0"},
      {{{"minecraft", "1.20.1"}, {"quilt-loader", " 0.2 "}}, "quilt", " 0.2 "},
  };
  for (const auto &c : cases) {
    make_pack(pack(), pack_manifest(Json::array(), c.deps));
    const auto inspection = inspect_mrpack(pack());
    EXPECT_EQ(install::to_string(inspection.loader), c.loader) << c.deps.dump();
    EXPECT_EQ(json::to_json(inspection)["loader_version"], c.version) << c.deps.dump();
  }
}

TEST_F(ModpackImportTest, ManifestRulesRefuseThePack) {
  // Hex digests of 40 and 128 digits. The uppercase one has to be valid too, or the accepted case
  // further down would be refused.
  const std::string sha1(40, 'a');
  const std::string sha512(128, 'B');
  auto file = [&](const char *path) {
    return Json{{"path", path},
                {"hashes", {{"sha1", sha1}, {"sha512", sha512}}},
                {"downloads", {"https://cdn.modrinth.com/x"}}};
  };
  // Replaces one top-level field of a manifest that otherwise passes, so the expected error can
  // come from that field alone.
  auto with = [&](const char *key, Json value) {
    Json m = pack_manifest(Json::array({file("mods/a.jar")}));
    m[key] = std::move(value);
    return m;
  };
  auto with_file = [&](Json changed) {
    return pack_manifest(Json::array({file("mods/a.jar"), std::move(changed)}));
  };
  // The key means two things: with a null value it names a hash to remove from hashes, otherwise a
  // field of the file to replace. A file field therefore can't be removed or set to null through
  // here.
  auto changed = [&](const char *key, Json value) {
    Json f = file("mods/b.jar");
    if (value.is_null()) {
      f["hashes"].erase(key);
    } else {
      f[key] = std::move(value);
    }
    return f;
  };
  struct Case {
    const char *what;
    Json manifest;
    const char *error;
  };
  // Blank text counts as missing for the version ID and the Minecraft version. Paths that differ
  // only in case are duplicates, and the message names the later one. The two-loader case also
  // holds the unknown iris, so it fixes that the loader count is checked before unknown
  // dependencies are refused.
  const Case cases[] = {
      {"format", with("formatVersion", 2), "unsupported Modrinth pack format version 2"},
      {"game", with("game", "minecraft2"), "unsupported modpack game: minecraft2"},
      {"version id", with("versionId", " \t"),
       "modpack manifest is missing its name or version ID"},
      {"name", with("name", ""), "modpack manifest is missing its name or version ID"},
      {"unsafe path", with_file(file("../evil.jar")), "unsafe modpack path: ../evil.jar"},
      {"duplicate", with_file(file("Mods/A.jar")), "duplicate manifest file path: Mods/A.jar"},
      {"no sha1", with_file(changed("sha1", nullptr)), "file mods/b.jar has no SHA-1"},
      {"no sha512", with_file(changed("sha512", nullptr)), "file mods/b.jar has no SHA-512"},
      {"bad hash", with_file(changed("hashes", {{"sha1", "zz"}, {"sha512", sha512}})),
       "file mods/b.jar has invalid hashes"},
      {"no url", with_file(changed("downloads", Json::array())),
       "file mods/b.jar has no download URL"},
      {"bad host", with_file(changed("downloads", {"https://example.com/b.jar"})),
       "download host is not allowed for mods/b.jar: https://example.com/b.jar"},
      {"no minecraft", with("dependencies", {{"minecraft", "  "}}),
       "modpack does not declare a Minecraft version"},
      {"two loaders",
       with("dependencies",
            {{"minecraft", "1"}, {"forge", "1"}, {"fabric-loader", "1"}, {"iris", "1"}}),
       "modpack declares more than one mod loader"},
      {"unknown dependency", with("dependencies", {{"minecraft", "1"}, {"iris", "1"}}),
       "unsupported modpack dependency: iris"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(refusal_of(c.manifest), c.error) << c.what;
  }
  // An unsupported client file still has to pass the rules.
  EXPECT_EQ(refusal_of(with_file(changed("env", {{"client", "unsupported"}}))), "accepted");
  // The same file was accepted a moment ago, so the refusal comes from its plain http URL alone.
  Json hidden = changed("env", {{"client", "unsupported"}});
  hidden["downloads"] = {"http://cdn.modrinth.com/b.jar"};
  EXPECT_EQ(refusal_of(with_file(hidden)),
            "download host is not allowed for mods/b.jar: http://cdn.modrinth.com/b.jar");
}

TEST_F(ModpackImportTest, ArchiveRulesRefuseThePack) {
  const Json manifest = pack_manifest();
  struct Case {
    const char *what;
    std::vector<PackEntry> entries;
    const char *error;
  };
  // The layer prefix is cut off before the path is checked: overrides/../../x is reported as
  // ../../x. Server overrides get the same check although the inspection doesn't list them.
  // Duplicates are found ignoring case, and a ./ index next to the root one that make_pack puts in
  // counts as a stray entry.
  const Case cases[] = {
      {"backslash",
       {{"overrides\\a.txt", "x"}},
       "backslash archive paths are not allowed: overrides\\a.txt"},
      {"symlink",
       {{"overrides/link", "/etc/passwd", true}},
       "symlink entries are not allowed: overrides/link"},
      {"outside", {{"mods/a.jar", "x"}}, "unsupported archive entry outside overrides: mods/a.jar"},
      {"traversal", {{"overrides/../../x", "x"}}, "unsafe modpack path: ../../x"},
      {"drive", {{"client-overrides/C:/x", "x"}}, "drive-qualified modpack path: C:/x"},
      {"server traversal", {{"server-overrides/../x", "x"}}, "unsafe modpack path: ../x"},
      {"device", {{"overrides/nul.txt", "x"}}, "unsafe modpack path: nul.txt"},
      {"duplicate",
       {{"overrides/Config/a.txt", "1"}, {"overrides/config/A.txt", "2"}},
       "duplicate override path: overrides/config/A.txt"},
      {"second index",
       {{"./modrinth.index.json", "{}"}},
       "unsupported archive entry outside overrides: ./modrinth.index.json"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(refusal_of(manifest, c.entries), c.error) << c.what;
  }
  // Paths have to be unique within a layer only; the same path in both layers passes.
  EXPECT_EQ(refusal_of(manifest, {{"overrides/a.txt", "1"}, {"client-overrides/a.txt", "2"}}),
            "accepted");

  // An index found as ./modrinth.index.json still refuses ./overrides/.
  make_archive(pack(), {{"./modrinth.index.json", manifest.dump()}, {"./overrides/a.txt", "1"}});
  EXPECT_EQ(refusal(pack()), "unsupported archive entry outside overrides: ./overrides/a.txt");
  make_archive(pack(), {{"./modrinth.index.json", manifest.dump()}});
  EXPECT_EQ(refusal(pack()), "accepted");
}

TEST_F(ModpackImportTest, ArchivesThatAreNotPacksAreNamed) {
  const std::string not_pack =
      "This archive is not a Modrinth .mrpack: modrinth.index.json is missing from its root. "
      "Select the original .mrpack release, not a server ZIP or a renamed archive.";
  struct Case {
    std::vector<PackEntry> entries;
    std::string error;
  };
  // The order of the hints matters: manifest.json alone suggests CurseForge, but beside server.jar
  // the server message wins. A leading ./ doesn't hide a telling name, and an index inside a
  // folder has its own message.
  const Case cases[] = {
      {{}, not_pack},
      {{{"manifest.json", "{}"}, {"server.jar", "x"}},
       "This is a server bundle ZIP, not a Modrinth client .mrpack. Import the original .mrpack "
       "release in the launcher; use this ZIP only for the server."},
      {{{"./fabric-server-launch.jar", "x"}},
       "This is a server bundle ZIP, not a Modrinth client .mrpack. Import the original .mrpack "
       "release in the launcher; use this ZIP only for the server."},
      {{{"./manifest.json", "{}"}},
       "This looks like a CurseForge pack, not a Modrinth .mrpack. The Modrinth importer cannot "
       "install it."},
      {{{"pack/modrinth.index.json", "{}"}},
       "This archive contains modrinth.index.json inside a folder. A Modrinth .mrpack must have it "
       "at the archive root."},
      {{{"readme.txt", "x"}}, not_pack},
  };
  for (const auto &c : cases) {
    if (c.entries.empty()) {
      // The writer makes no file without entries: an end record alone.
      std::string end_record(22, '\0');
      // The four signature bytes replace the first zeros; the other 18 say zero entries, an empty
      // directory and no comment.
      end_record.replace(0, 4, "PK\x05\x06");
      write_file(pack(), end_record);
    } else {
      make_archive(pack(), c.entries);
    }
    EXPECT_EQ(refusal(pack()), c.error);
  }
}

TEST_F(ModpackImportTest, ReadingFailuresCarryTheirContext) {
  const std::string missing = (temp() / "missing.mrpack").string();
  EXPECT_EQ(refusal(missing), "opening modpack " + missing + ": No such file or directory");
  // The player's own file, moved since it was picked: not a fault of ours.
  try {
    // Imported a second time because refusal() returns text alone, while failure_json needs the
    // exception itself, which std::current_exception gives inside the catch block.
    mrpack_import(missing);
  } catch (...) {
    EXPECT_EQ(failure_json(std::current_exception()), (Json{{"kind", "file_unavailable"},
                                                            {"id", "modpack_file_unavailable"},
                                                            {"params", {{"path", missing}}},
                                                            {"subject", missing}}));
  }
  write_file(pack(), "not a zip");
  EXPECT_TRUE(refusal(pack()).starts_with("reading modpack ZIP: ")) << refusal(pack());
  make_archive(pack(), {{"modrinth.index.json", "{\"formatVersion\": 1"}});
  EXPECT_TRUE(refusal(pack()).starts_with("parsing modrinth.index.json: EOF while parsing"))
      << refusal(pack());
  // One byte over 4 MiB (4 * 1024 * 1024 = 4194304). Spaces alone are not a manifest either, so
  // the size message shows that the limit is checked before parsing.
  make_archive(pack(), {{"modrinth.index.json", std::string(4194305, ' ')}});
  EXPECT_EQ(refusal(pack()), "modpack manifest is too large");
  // Exactly the limit is read (and then fails as JSON, not for its size).
  std::string padded = pack_manifest().dump();
  // Trailing spaces are legal JSON whitespace, so a valid manifest padded to exactly 4194304 bytes
  // still parses and the pack is accepted.
  padded.resize(4194304, ' ');
  make_archive(pack(), {{"modrinth.index.json", padded}});
  EXPECT_EQ(refusal(pack()), "accepted");
}

// The player's own archive whose bytes break its ZIP records is theirs to get
// again: refused under the entry that says so, never "damaged" (which offers
// another try of the same file) nor a fault of the launcher's.
TEST_F(ModpackImportTest, AnArchiveThatBreaksItsRecordsIsRefusedAsUnreadable) {
  struct Case {
    const char *what;
    std::function<void()> write;
    std::string cause;
  };
  const Case cases[] = {
      {"not a ZIP archive", [&] { write_file(pack(), "not a zip"); }, ""},
      {"an index that unpacks past its recorded size",
       [&] {
         // The manifest is followed by 1 MiB of spaces, which stays under the 4 MiB limit, so the
         // refusal is about the recorded size and not about a large manifest.
         make_archive(pack(), {{"modrinth.index.json",
                                pack_manifest().dump() + std::string(std::size_t{1} << 20, ' ')}});
         test::record_size(pack(), "modrinth.index.json", 20);
       },
       "modrinth.index.json is larger than its recorded size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.write();
    const std::string text = refusal(pack());
    EXPECT_TRUE(text.starts_with("reading modpack ZIP: ")) << text;
    EXPECT_TRUE(text.ends_with(c.cause)) << text;
    try {
      mrpack_import(pack());
    } catch (...) {
      EXPECT_EQ(failure_json(std::current_exception()), (Json{{"kind", "refused"},
                                                              {"id", "modpack_zip_unreadable"},
                                                              {"params", Json::object()}}));
    }
  }
}

// The records of a ZIP archive of stored entries, written byte by byte:
// twenty thousand entries through the archive library take minutes under
// the sanitizers, and these need nothing but their names. Each record is
// made once; an archive of the first `count` is a concatenation of them.
class StoredArchive {
public:
  // Builds both records of an entry: the local header with name and data, and the central
  // directory record that points back to it. Entries are stored, not deflated, so one size serves
  // as both compressed and uncompressed.
  void add(const std::string &name, const std::string &bytes = {}) {
    auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    auto size = static_cast<std::uint32_t>(bytes.size());
    std::string local;
    put(local, 0x04034b50, 4);
    common(local, crc, size, name);
    put(local, 0, 2); // extra field length
    local += name;
    local += bytes;
    std::string central;
    put(central, 0x02014b50, 4);
    put(central, 20, 2); // made by
    common(central, crc, size, name);
    put(central, 0, 2 + 2 + 2 + 2 + 4); // extra, comment, disk, internal, external: zeros
    // A record's offset is the same in every archive of a first few.
    put(central, local_size_, 4);
    central += name;
    // Comes after the offset was written and before local is moved from. The first entry sits at
    // 0; an empty entry named overrides/f0 moves the next one on by 30 header bytes and 12 name
    // bytes, 42 in all.
    local_size_ += local.size();
    locals_.push_back(std::move(local));
    centrals_.push_back(std::move(central));
  }

  // Lays out the first count local records, then their central records, then the end record. count
  // must not exceed the number of add() calls, as the vectors are indexed unchecked, and it has to
  // fit the 2-byte count fields, so 65535 at most.
  void write(const fs::path &path, std::size_t count) const {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += locals_[i];
    }
    std::size_t directory_at = out.size();
    for (std::size_t i = 0; i < count; ++i) {
      out += centrals_[i];
    }
    std::size_t directory_size = out.size() - directory_at;
    put(out, 0x06054b50, 4);
    put(out, 0, 4); // this disk, the directory's disk
    put(out, count, 2);
    put(out, count, 2);
    put(out, directory_size, 4);
    put(out, directory_at, 4);
    put(out, 0, 2); // comment length
    write_file(path, out);
  }

private:
  // Little-endian in `width` bytes (any past the eighth are zeros).
  static void put(std::string &out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // Lowest byte first: 0x04034b50 becomes 50 4b 03 04. The test on i avoids shifting a 64-bit
      // value by 64 or more, which is undefined.
      out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xff : 0);
    }
  }
  // From "version needed" to the name length, alike in both records.
  static void common(std::string &out, std::uint32_t crc, std::uint32_t size,
                     const std::string &name) {
    put(out, 20, 2);   // version needed
    put(out, 0, 2);    // flags
    put(out, 0, 2);    // stored
    put(out, 0, 2);    // time
    put(out, 0x21, 2); // 1980-01-01
    put(out, crc, 4);
    put(out, size, 4); // compressed
    put(out, size, 4); // uncompressed
    put(out, name.size(), 2);
  }

  // locals_[i] and centrals_[i] belong to the same entry, in the order of add().
  std::vector<std::string> locals_;
  std::vector<std::string> centrals_;
  // Total length of the local records so far, which is the offset of the next one.
  std::size_t local_size_ = 0;
};

TEST_F(ModpackImportTest, EntryCountLimit) {
  StoredArchive archive;
  archive.add("modrinth.index.json", pack_manifest().dump());
  // The index and these 19999 make 20000; the last entry is number 20001. The names differ, so the
  // duplicate rule can't be what refuses the larger archive.
  for (int i = 0; i < 19999; ++i) {
    archive.add("overrides/f" + std::to_string(i));
  }
  archive.add("overrides/last");
  // Twenty thousand entries, the manifest among them, are taken; one more is not.
  archive.write(pack(), 20000);
  EXPECT_EQ(refusal(pack()), "accepted");
  archive.write(pack(), 20001);
  EXPECT_EQ(refusal(pack()), "modpack contains too many archive entries");
}

// The recorded sizes are summed without reading anything, so an archive
// whose directory claims more than 8 GiB is refused even though its entries
// are tiny: patch the uncompressed sizes in the central directory.
TEST_F(ModpackImportTest, DeclaredExpansionLimit) {
  make_pack(pack(), pack_manifest(),
            {{"overrides/a", ""}, {"overrides/b", ""}, {"overrides/c", ""}});
  std::string bytes = read_file(pack());
  int patched = 0;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    // The name follows the 46 fixed bytes of a central record; 11 is the length of overrides/a,
    // enough to tell the overrides from the index.
    const std::string name = bytes.substr(at + 46, 11);
    if (name.starts_with("overrides/")) {
      // Offset 24 is the uncompressed size, little-endian. 0xB0000000 is 2.75 GiB, so three
      // entries claim 8.25 GiB: over 8 GiB together while each still fits the 32-bit field. The
      // explicit length keeps the zero bytes in the string.
      bytes.replace(at + 24, 4, std::string("\x00\x00\x00\xb0", 4)); // 0xB0000000 bytes
      ++patched;
    }
  }
  // Stops here if a record was missed: with two patched the claim would be 5.5 GiB, under the
  // limit.
  ASSERT_EQ(patched, 3);
  write_file(pack(), bytes);
  EXPECT_EQ(refusal(pack()), "modpack expands beyond the supported archive size");
}

} // namespace
} // namespace tolva::modpacks

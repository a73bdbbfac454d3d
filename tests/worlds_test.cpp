/*
 * These tests build worlds on disk, from hand-made NBT bytes through gzip to `level.dat`, and
 * check what the world rules and the launcher's commands make of them. The first tests call the
 * parsing and naming rules directly on strings. The fixture tests create an instance in a
 * temporary folder, fill its `saves`, send commands by name through `value` or `error`, and then
 * look at the reply, the files and the recorded rows. Expected messages are compared word for word
 * in most cases, so a reworded error fails here.
 */
#include "content/worlds.hpp"
#include "content/worlds_datapacks.hpp"
#include "core/nbt.hpp"

#include "content_fixture.hpp"
#include "support/hostile_zip.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>
#include <zlib.h>

namespace tolva::content {
using namespace instances;
namespace {

namespace fs = std::filesystem;
using core::NbtTag;
using test::failure_text;
using test::read_file;
using test::write_file;

// Big-endian NBT bytes written by hand.
struct Nbt {
  // The uncompressed document so far. Nothing checks that it is well formed, which lets a test
  // leave compounds open, repeat a key or declare a count that the data does not meet.
  std::string bytes;
  // Only the low eight bits are kept, so the wider writers can pass a shifted value without
  // masking it first. Returning the builder lets a whole document be written as one chain.
  Nbt &u8(unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  // Every wider integer comes down to `u8`, high half first. For example `u32(3465)`, which is
  // 0x0D89, calls `u16(0)` and `u16(0x0D89)` and appends 00 00 0D 89.
  Nbt &u16(unsigned v) { return u8(v >> 8).u8(v); }
  Nbt &u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Nbt &u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(v & 0xFFFFFFFF); }
  Nbt &str(std::string_view text) {
    // The prefix counts bytes and has 16 bits, so text must stay within 65535 bytes; a longer one
    // would get a wrapped length followed by all of its bytes.
    u16(static_cast<unsigned>(text.size()));
    bytes.append(text);
    return *this;
  }
  // Writes only the header, a type byte and a name. The caller must follow it with the payload
  // that fits the type: a value, the members of a compound closed by `end()`, or a list's element
  // type, count and bare elements.
  Nbt &tag(NbtTag t, std::string_view name) { return u8(static_cast<unsigned>(t)).str(name); }
  Nbt &end() { return u8(0); }
};

// Compresses in a single call, for documents held whole in memory. The result is what a readable
// `level.dat` contains.
std::string gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  // Without it the output would be a zlib stream, not a gzip file.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // `deflateBound` gives the worst case for this stream, so the one `Z_FINISH` call below has room
  // to finish and no output loop is needed.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from its worst-case size to what was written; otherwise a run of zero bytes
  // would trail the gzip stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `prefix` and then `zeros` zero bytes, gzip-compressed a piece at a time.
std::string gzip_with_zeros(std::string_view prefix, std::size_t zeros) {
  // The stream state lives across all the `pump` calls, so the pieces join into one gzip member.
  // The plain size can then go far beyond what is held in memory: no more than one block of zeros
  // exists at a time.
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out;
  const std::string block(1 << 20, '\0');
  char buffer[1 << 16];
  // Feeds one piece and drains whatever deflate gives back. `next_in` points into the caller's
  // bytes, so the loop must use them up before it returns.
  auto pump = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    // A completely filled buffer may mean that more output is waiting, so the loop goes round
    // again until some room is left over. With `Z_FINISH` that also means the trailer has been
    // written.
    do {
      z.next_out = reinterpret_cast<Bytef *>(buffer);
      z.avail_out = sizeof(buffer);
      deflate(&z, flush);
      out.append(buffer, sizeof(buffer) - z.avail_out);
    } while (z.avail_out == 0);
  };
  pump(prefix, Z_NO_FLUSH);
  // 100000000 zeros, for instance, go in as 95 full blocks of 1048576 bytes and a last piece of
  // 385280.
  for (std::size_t left = zeros; left > 0;) {
    const std::size_t piece = std::min(left, block.size());
    pump(std::string_view(block).substr(0, piece), Z_NO_FLUSH);
    left -= piece;
  }
  // No input is left here; this call flushes what deflate still holds and ends the stream. It has
  // to come after the last piece, since nothing can be added once the stream is finished.
  pump({}, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A level document: root "" { Data { LevelName, Version { Name }, LastPlayed (Long) } }.
std::string level(std::optional<std::string> name, std::optional<std::string> version,
                  std::optional<std::int64_t> last_played) {
  // An argument of `nullopt` leaves its key out altogether, while an empty string writes the key
  // with an empty value. The listing tests depend on that difference.
  Nbt doc;
  doc.tag(NbtTag::compound, "").tag(NbtTag::compound, "Data");
  doc.tag(NbtTag::int_, "GameType").u32(0); // skipped
  if (name) {
    doc.tag(NbtTag::string, "LevelName").str(*name);
  }
  if (version) {
    // The `Id` in front of `Name` is one more key the reader has to step over, this time inside
    // the nested compound.
    doc.tag(NbtTag::compound, "Version").tag(NbtTag::int_, "Id").u32(3465);
    doc.tag(NbtTag::string, "Name").str(*version).end();
  }
  if (last_played) {
    doc.tag(NbtTag::long_, "LastPlayed").u64(static_cast<std::uint64_t>(*last_played));
  }
  // The first closes `Data`, the second the root. The tags above must have closed their own
  // compounds by now, as `Version` does.
  doc.end().end();
  return doc.bytes;
}

// Reads plain NBT with no gzip and no file involved, so a failure seen through it comes from the
// document itself.
LevelData read_doc(const std::string &bytes) {
  core::NbtReader reader(bytes);
  return read_level_data(reader);
}

// A list of strings; an empty one typed End, as the game writes it.
void string_list(Nbt &doc, std::string_view name, const std::vector<std::string> &items) {
  // The element type and the count come once, before the elements, which then carry neither type
  // nor name. Type 8 is a string and 0 is End, which is why no items can follow a 0.
  doc.tag(NbtTag::list, name)
      .u8(items.empty() ? 0 : 8)
      .u32(static_cast<std::uint32_t>(items.size()));
  for (const auto &item : items) {
    doc.str(item);
  }
}

// A level document whose `Data` also holds the world's pack lists.
std::string level_with_packs(const std::vector<std::string> &enabled,
                             const std::vector<std::string> &disabled) {
  // There is no `LastPlayed` here, and `DataPacks` stands before `Version`, so the reader must
  // leave the nested lists at the right byte to find the version.
  Nbt doc;
  doc.tag(NbtTag::compound, "").tag(NbtTag::compound, "Data");
  doc.tag(NbtTag::string, "LevelName").str("Packs");
  doc.tag(NbtTag::compound, "DataPacks");
  string_list(doc, "Disabled", disabled);
  string_list(doc, "Enabled", enabled);
  doc.end();
  doc.tag(NbtTag::compound, "Version").tag(NbtTag::string, "Name").str("1.20.1").end();
  doc.end().end();
  return doc.bytes;
}

// Checks the strict side of the reader: a missing key is fine and leaves its field empty, but a
// listed key of the wrong type, or given twice, makes the whole document unreadable.
TEST(WorldsLevelData, ReadsTheListedKeysAndRefusesMisfits) {
  EXPECT_EQ(read_doc(level("My World", "1.20.1", 1700000000123)),
            (LevelData{"My World", LevelVersion{"1.20.1"}, 1700000000123}));
  // A root without `Data` is not an error; it reads as a default `LevelData`.
  Nbt no_data;
  no_data.tag(NbtTag::compound, "").tag(NbtTag::string, "other").str("x").end();
  EXPECT_EQ(read_doc(no_data.bytes), LevelData{});

  // Wraps the body in a root and a `Data` compound and closes both, so each body must close just
  // what it opened. The root is named "root" here, which shows that its name does not matter.
  const auto data_with = [](const std::function<void(Nbt &)> &body) {
    Nbt doc;
    doc.tag(NbtTag::compound, "root").tag(NbtTag::compound, "Data");
    body(doc);
    doc.end().end();
    return doc.bytes;
  };
  // A 32-bit value has to be sign-extended: 0xFFFFFC19 is 2^32 - 999 and must arrive as -999, not
  // as 4294966297. The byte case below shows that narrower integers are accepted as well.
  EXPECT_EQ(read_doc(data_with([](Nbt &d) {
              d.tag(NbtTag::int_, "LastPlayed").u32(0xFFFFFC19);
            })).last_played,
            -999);
  EXPECT_EQ(
      read_doc(data_with([](Nbt &d) { d.tag(NbtTag::byte, "LastPlayed").u8(7); })).last_played, 7);

  struct Case {
    const char *label;
    std::string document;
    const char *message;
  };
  const Case cases[] = {
      {"Version without Name", data_with([](Nbt &d) {
         // `Name` is required once `Version` is present, although `Version` itself may be left
         // out. The `end()` closes `Version`; `data_with` closes the rest.
         d.tag(NbtTag::compound, "Version").tag(NbtTag::int_, "Id").u32(1).end();
       }),
       "missing field `Name`"},
      {"Float LastPlayed", data_with([](Nbt &d) { d.tag(NbtTag::float_, "LastPlayed").u32(0); }),
       "`LastPlayed` is a Float, expected an integer"},
      {"String Version", data_with([](Nbt &d) { d.tag(NbtTag::string, "Version").str("1.20"); }),
       "`Version` is a String, expected a Compound"},
      {"Int LevelName", data_with([](Nbt &d) { d.tag(NbtTag::int_, "LevelName").u32(1); }),
       "`LevelName` is a Int, expected a String"},
      {"LevelName twice", data_with([](Nbt &d) {
         d.tag(NbtTag::string, "LevelName").str("a").tag(NbtTag::string, "LevelName").str("b");
       }),
       "duplicate field `LevelName`"},
      {"list root", Nbt().tag(NbtTag::list, "").u8(1).u32(0).bytes,
       "the root tag is a List, expected a Compound"},
      {"truncated", level("W", "1.20", 5).substr(0, 20), "unexpected end of the document"},
  };
  // The truncated case stops at 20 bytes: 3 for the root header, 7 for `Data`, then 10 of the 11
  // in the `GameType` header, so the document ends inside a key's name.
  for (const Case &c : cases) {
    EXPECT_EQ(failure_text([&] { read_doc(c.document); }), c.message) << c.label;
  }
}

// Pack lists are treated more gently than the name or version: a shape that does not fit gives no
// lists instead of an error. `nullopt` means unknown, which is not the same as two empty lists.
TEST(WorldsLevelData, TheWorldsPackListsAreReadAndOddShapesLeaveThemUnknown) {
  const LevelData read = read_doc(level_with_packs({"vanilla", "file/on.zip"}, {}));
  EXPECT_EQ(read.level_name, "Packs");
  EXPECT_EQ(read.data_packs, (LevelDataPacks{{"vanilla", "file/on.zip"}, {}}));
  EXPECT_EQ(read_doc(level("W", "1.20.1", 1)).data_packs, std::nullopt);

  const auto data_with = [](const std::function<void(Nbt &)> &body) {
    Nbt doc;
    doc.tag(NbtTag::compound, "").tag(NbtTag::compound, "Data");
    // The name is written before the odd part, and the checks below expect it to survive, so a bad
    // `DataPacks` must not cost the world its other data.
    doc.tag(NbtTag::string, "LevelName").str("Odd");
    body(doc);
    doc.end().end();
    return doc.bytes;
  };
  // Shapes the game never writes: the world still reads, its lists do not.
  const std::pair<const char *, std::string> odd[] = {
      {"a String DataPacks",
       data_with([](Nbt &d) { d.tag(NbtTag::string, "DataPacks").str("x"); })},
      {"an Int list", data_with([](Nbt &d) {
         // `Enabled` holds two Ints, 1 and 2. The reader has to pass over those eight bytes
         // exactly, or it would take them for the start of the next tag.
         d.tag(NbtTag::compound, "DataPacks");
         d.tag(NbtTag::list, "Enabled").u8(3).u32(2).u32(1).u32(2);
         string_list(d, "Disabled", {});
         d.end();
       })},
      {"no Disabled", data_with([](Nbt &d) {
         // One list alone is not enough; both must be present for the lists to count as known.
         d.tag(NbtTag::compound, "DataPacks");
         string_list(d, "Enabled", {"vanilla"});
         d.end();
       })},
      {"Enabled twice", data_with([](Nbt &d) {
         // A list repeated inside `DataPacks` only makes the lists unknown. This differs from a
         // repeated key directly under `Data`, which fails the document, as checked further down.
         d.tag(NbtTag::compound, "DataPacks");
         string_list(d, "Enabled", {"vanilla"});
         string_list(d, "Enabled", {"file/x.zip"});
         string_list(d, "Disabled", {});
         d.end();
       })},
  };
  for (const auto &[label, document] : odd) {
    SCOPED_TRACE(label);
    const LevelData data = read_doc(document);
    EXPECT_EQ(data.level_name, "Odd");
    EXPECT_EQ(data.data_packs, std::nullopt);
  }
  // A listed key twice is unreadable, as for the others.
  EXPECT_EQ(
      failure_text([&] {
        read_doc(data_with([](Nbt &d) {
          d.tag(NbtTag::string, "DataPacks").str("x").tag(NbtTag::string, "DataPacks").str("y");
        }));
      }),
      "duplicate field `DataPacks`");

  // The world lists a pack as `file/` and its enabled file name. The rule therefore takes a file's
  // `.disabled` ending off before looking it up: `renamed.zip.disabled` is found as
  // `file/renamed.zip`. The last argument says whether the entry is a folder.
  const LevelDataPacks packs{{"vanilla", "file/both.zip"},
                             {"file/off.zip", "file/both.zip", "file/Folder", "file/renamed.zip"}};
  EXPECT_TRUE(disabled_by_world(packs, "off.zip", false));
  EXPECT_TRUE(disabled_by_world(packs, "renamed.zip.disabled", false));
  EXPECT_TRUE(disabled_by_world(packs, "Folder", true));
  EXPECT_FALSE(disabled_by_world(packs, "both.zip", false));        // the enabled list wins
  EXPECT_FALSE(disabled_by_world(packs, "new.zip", false));         // in neither: as its file says
  EXPECT_FALSE(disabled_by_world(packs, "off.zip.disabled", true)); // a folder keeps its name
}

// Pins the version rule at its two boundaries, 1.13 for numbered versions and 17w43a for weekly
// snapshots. A pre-release counts as the version it leads to, so `1.13-pre1` passes and
// `1.12.2-pre2` does not.
TEST(WorldsRules, DatapackSupportByGameVersion) {
  // Names as the publisher's version list gives them.
  const std::pair<const char *, bool> cases[] = {
      // Releases, and their pre-releases and candidates in every form used.
      {"1.13", true},
      {"1.13.2", true},
      {"1.20.1", true},
      {"1.13-pre1", true},
      {"1.13.1-pre2", true},
      {"1.14 Pre-Release 1", true},
      {"1.14.4 Pre-Release 7", true},
      {"1.15-pre1", true},
      {"1.16-rc1", true},
      {"1.20.1-rc1", true},
      {"1.21-rc1", true},
      {"1.18_experimental-snapshot-1", true},
      {"1.12.2", false},
      {"1.12-pre7", false},
      {"1.12.2-pre2", false},
      {"1.7.10", false},
      {"1.0", false},
      // Weekly snapshots: data packs from 17w43a.
      {"17w43a", true},
      {"17w45b", true},
      {"18w01a", true},
      {"20w14infinite", true},
      {"22w13oneblockatatime", true},
      {"23w13a_or_b", true},
      {"24w14potato", true},
      {"25w14craftmine", true},
      {"17w31a", false},
      {"17w06a", false},
      {"15w14a", false},
      {"12w05a", false},
      {"13w47e", false},
      // The year-numbered scheme.
      {"26.1", true},
      {"26.1.1", true},
      {"26.1-snapshot-1", true},
      {"26.2-pre-1", true},
      {"26.3-rc-2", true},
      // Before releases, and names that are no version.
      {"b1.7.3", false},
      {"a1.2.6", false},
      {"c0.30_01c", false},
      {"rd-132211", false},
      {"inf-20100618", false},
      {"1.RV-Pre1", false},
      {"2point0_red", false},
      {"3D Shareware v1.34", false},
      // Edges of the number reading.
      {"2.0", true},
      {"+1.+13", true},
      {"2", false},
      {"0.30", false},
      {"", false},
      {"4294967296.0", false},
      {"w", false},
  };
  // Among the edge cases, a name needs two numbers, so `2` alone fails while `2.0` passes.
  // 4294967296 is 2^32, one more than 32 bits can hold, and is refused instead of wrapping to 0.
  for (const auto &[game, supported] : cases) {
    EXPECT_EQ(game_supports_datapacks(game), supported) << game;
  }
  // A separate rule that decides where a bundle's resource pack goes. It starts later than data
  // pack support, and like that rule it does not accept a single number.
  EXPECT_TRUE(uses_world_resourcepacks_folder("26.1"));
  EXPECT_FALSE(uses_world_resourcepacks_folder("1.21.1"));
  EXPECT_FALSE(uses_world_resourcepacks_folder("26"));
}

// An entry name is split at both kinds of slash, and empty parts, `.` and a drive prefix are
// dropped. A `..` takes back the part before it: `a/../b` leaves `b`, but `a/../../b` has nothing
// left to take back and gives `nullopt`.
TEST(WorldsRules, ArchivePathsAreResolvedOrRefused) {
  using Parts = std::vector<std::string>;
  const std::pair<const char *, std::optional<Parts>> cases[] = {
      {"datapacks/A.zip", Parts{"datapacks", "A.zip"}},
      {"/root\\x/./y", Parts{"root", "x", "y"}},
      {"C:/x", Parts{"x"}},
      {"a/../b", Parts{"b"}},
      {"../evil.txt", std::nullopt},
      {"a/../../b", std::nullopt},
  };
  for (const auto &[name, parts] : cases) {
    EXPECT_EQ(safe_archive_path(name), parts) << name;
  }
  // The explicit length keeps the zero byte in the string; the table above holds C strings, which
  // would end at `a`.
  EXPECT_EQ(safe_archive_path(std::string("a\0b", 3)), std::nullopt);
}

// Gives each test an instance on game 1.20.1 and its folder. No world exists at the start, not
// even `saves`, so a test makes the ones it needs with `world`.
class Worlds : public test::ContentTest {
protected:
  Worlds() : pack(create("Pack", "1.20.1")), dir(dir_of(pack)) {}

  // `level_bytes` goes into the file as it is, so the caller must compress it; uncompressed bytes
  // make an unreadable world. Left empty, it gives readable data with the folder name as the level
  // name, version 1.20.1 and last played 0.
  fs::path world(const std::string &name, const std::string &level_bytes = {}) {
    const fs::path path = dir / "saves" / name;
    fs::create_directories(path);
    write_file(path / "level.dat",
               level_bytes.empty() ? gzip(level(name, "1.20.1", 0)) : level_bytes);
    return path;
  }
  // Returns void because a fatal gtest assertion can only be used in such a function. A failure
  // here ends this helper, not the test that called it.
  static void set_mtime(const fs::path &path, std::int64_t seconds) {
    struct utimbuf times {
      static_cast<time_t>(seconds), static_cast<time_t>(seconds)
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  Json args(const std::string &world, Json more = Json::object()) {
    Json out = {{"instanceId", pack.id}, {"world", world}};
    // Keys in `more` win over the two set above.
    out.update(more);
    return out;
  }

  // Must stay declared before `dir`: members are initialized in this order, and `dir` is worked
  // out from `pack`.
  Instance pack;
  fs::path dir;
};

// Each world here takes a different way through the reading: good data, missing or empty fields,
// unreadable data, and a broken file with an older copy beside it. The order is newest first.
TEST_F(Worlds, ListWorldsReadsLevelDataWithFallbacksAndOrder) {
  EXPECT_EQ(value("list_worlds", {{"instanceId", pack.id}}), Json::array()); // no saves
  EXPECT_EQ(error("list_worlds", {{"instanceId", 404}}), "no instance 404");

  world("recent", gzip(level("Recent", "1.19.4", 200999)));
  world("b", gzip(level("b", std::nullopt, 100000)));
  world("a", gzip(level("", "", 100500))); // empty names: id and instance game
  const fs::path plain = world("plain", level("Plain", "1.12", 5)); // not gzip: unreadable
  // With no readable data the time comes from the world folder itself. Creating a file in the
  // folder would change that time, so this has to follow the last one.
  set_mtime(plain, 50);
  const fs::path old = dir / "saves" / "old";
  fs::create_directories(old);
  // The cut comes before compression: the gzip layer is intact, but its 10 bytes hold just the
  // root and `Data` headers. The name, game and time must then come from `level.dat_old`.
  write_file(old / "level.dat", gzip(level("broken", std::nullopt, 1).substr(0, 10)));
  write_file(old / "level.dat_old", gzip(level("Old", "17w43a", -999)));
  fs::create_directories(dir / "saves" / "empty");   // no level data: not a world
  fs::create_symlink(old, dir / "saves" / "linked"); // a link: not a world
  // Exactly at the limit an icon is still shown; the one below, a byte larger, is left out while
  // its world stays listed.
  write_file(old / "icon.png", std::string(world_icon_limit, 'i'));
  write_file(dir / "saves" / "b" / "icon.png", std::string(world_icon_limit + 1, 'i'));
  write_file(dir / "saves" / "recent" / "icon.png", "PNG");
  for (const char *name : {"x.zip", "y.zip", "notes.txt"}) {
    write_file(dir / "saves" / "recent" / "datapacks" / name, "");
  }
  fs::create_directories(dir / "saves" / "recent" / "datapacks" / "Pack");

  const Json listed = value("list_worlds", {{"instanceId", pack.id}});
  std::vector<std::string> order;
  for (const Json &w : listed) {
    order.push_back(w["id"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"recent", "a", "b", "plain", "old"}));
  // Comparing the dumped text fixes the order of the keys as well as the values. 200999 ms becomes
  // 200 s, `UE5H` is base64 for `PNG`, and the count of 4 takes in every entry of the folder,
  // `notes.txt` and `Pack` included.
  EXPECT_EQ(
      listed[0].dump(),
      R"({"id":"recent","name":"Recent","game":"1.19.4","icon_data_url":"data:image/png;base64,UE5H",)"
      R"("modified_at":200,"datapack_count":4,"supports_datapacks":true})");
  EXPECT_EQ(listed[1]["name"], "a");
  EXPECT_EQ(listed[1]["game"], "1.20.1");
  EXPECT_EQ(listed[2]["icon_data_url"], nullptr); // one byte over the limit
  // The file says `Plain` and 1.12 but is not gzip, so neither is used: the folder's name and the
  // instance's game stand in, and support follows from 1.20.1.
  EXPECT_EQ(listed[3].dump(),
            R"({"id":"plain","name":"plain","game":"1.20.1","icon_data_url":null,)"
            R"("modified_at":50,"datapack_count":0,"supports_datapacks":true})");
  EXPECT_EQ(listed[4]["name"], "Old");
  EXPECT_EQ(listed[4]["modified_at"], 0); // -999 ms truncates toward zero
  EXPECT_EQ(listed[4]["supports_datapacks"], true);
  // Base64 turns each started group of 3 bytes into 4 characters, hence the rounding up before the
  // multiplication.
  EXPECT_EQ(listed[4]["icon_data_url"].get<std::string>().size(),
            std::string("data:image/png;base64,").size() + (world_icon_limit + 2) / 3 * 4);
}

// Level data that is oversized, too deep or cut short must cost little and must not hide the world
// or fail the listing. Each world below reaches a different limit.
TEST_F(Worlds, HostileLevelDataIsOnlyAFallback) {
  // A gzip bomb of a declared billion-element list, and a nesting far past
  // the depth limit: both read as unreadable, quickly, without the memory.
  Nbt huge;
  // The list claims 100000000 Longs, but 8 MiB of zeros hold only 1048576. The plain size stays
  // under the 16777216-byte limit, so it is the missing data that ends this one.
  huge.tag(NbtTag::compound, "").tag(NbtTag::list, "x").u8(4).u32(100000000);
  huge.bytes.append(std::string(8 * 1024 * 1024, '\0'));
  world("huge", gzip(huge.bytes));
  Nbt deep;
  deep.tag(NbtTag::compound, "");
  for (int i = 0; i < 100000; ++i) {
    // Each level costs 4 bytes and none is closed, so 100000 of them make only about 400 KB. Size
    // limits do not help here; the depth has to be bounded by itself.
    deep.tag(NbtTag::compound, "d");
  }
  world("deep", gzip(deep.bytes));
  // About 100 KB that expands to 100 MB of empty compounds, whose reading
  // costs per byte: refused once it passes the decompressed limit.
  Nbt empties;
  // A zero byte is an End tag, so each one is a complete empty compound and the data matches the
  // declared count. Only the limit on decompressed bytes stops the reading.
  empties.tag(NbtTag::compound, "").tag(NbtTag::list, "x").u8(10).u32(100000000);
  const std::string bomb = gzip_with_zeros(empties.bytes, 100000000);
  // Keeps the case honest: the file is far below the 4194304-byte file limit, so the refusal below
  // must come from the decompressed size.
  EXPECT_LT(bomb.size(), 200u * 1024);
  const fs::path bombed = world("bombed", bomb);
  // A file larger than any level data, even a valid one, is not opened.
  const fs::path large = world("large", gzip(level("Large", "1.20.1", 1)));
  const std::string padding = test::random_bytes(level_file_limit, 3);
  // The file still begins with a valid gzip document, so it is refused for its size alone. The
  // padding by itself equals the limit, and the document in front puts it over.
  write_file(large / "level.dat", gzip(level("Large", "1.20.1", 1)) + padding);
  write_file(large / "level.dat_old", gzip(level("Old copy", "1.19", 1)));
  EXPECT_EQ(failure_text([&] { read_level_file(bombed / "level.dat"); }),
            "the document is larger than 16777216 bytes");
  EXPECT_EQ(failure_text([&] { read_level_file(large / "level.dat"); }),
            "opening " + (large / "level.dat").string() + ": larger than 4194304 bytes");

  const Json listed = value("list_worlds", {{"instanceId", pack.id}});
  // All four stay listed. Three fall back to the folder name and the instance's game, and `large`
  // uses its older copy.
  ASSERT_EQ(listed.size(), 4u);
  for (const Json &w : listed) {
    if (w["id"] == "large") {
      EXPECT_EQ(w["name"], "Old copy"); // the earlier copy, within the limits
      continue;
    }
    EXPECT_EQ(w["name"], w["id"]);
    EXPECT_EQ(w["game"], "1.20.1");
  }
}

// A world argument must be one plain folder name below `saves`. Names that would lead elsewhere
// are refused by their form, before the disk matters; after that the entry has to exist, be a
// folder and not be a link.
TEST_F(Worlds, WorldPathRules) {
  world("New World");
  write_file(dir / "saves" / "file", "x");
  const fs::path outside = temp() / "outside-world";
  fs::create_directories(outside);
  fs::create_symlink(outside, dir / "saves" / "junction");
  EXPECT_EQ(resolve_world_dir(dir, "New World"), dir / "saves" / "New World");
  // A trailing slash is the one extra that is accepted, and it does not show in the result. `./New
  // World` means the same folder but is refused.
  EXPECT_EQ(resolve_world_dir(dir, "New World/"), dir / "saves" / "New World");
  struct Case {
    const char *world;
    const char *message;
  };
  const Case cases[] = {
      {"a/b", "world must be a plain directory name"},
      {"..", "world must be a plain directory name"},
      {".", "world must be a plain directory name"},
      {"", "world must be a plain directory name"},
      {"./New World", "world must be a plain directory name"},
      {"\\New World", "world must be a plain directory name"},
      {"C:x", "world must be a plain directory name"},
      {"Foo", "world Foo does not exist"},
      {"file", "world file does not exist"},
      {"junction", "world links are not allowed"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(failure_text([&] { resolve_world_dir(dir, c.world); }), c.message) << c.world;
  }
  const fs::path made = ensure_world_datapacks_dir(dir, "New World");
  EXPECT_EQ(made, dir / "saves" / "New World" / "datapacks");
  EXPECT_TRUE(fs::is_directory(made));
  // A second call finds the folder already there and returns the same path, so callers need not
  // check first.
  EXPECT_EQ(ensure_world_datapacks_dir(dir, "New World"), made);
  // The world itself is a real folder, so it passes the world check; the link one level down needs
  // a check of its own, or packs would be written outside the instance.
  world("Linked");
  fs::create_symlink(outside, dir / "saves" / "Linked" / "datapacks");
  EXPECT_EQ(failure_text([&] { ensure_world_datapacks_dir(dir, "Linked"); }),
            "datapacks links are not allowed");
  // The scope keeps the rows of one world's packs apart from those of other worlds and of the
  // instance. It has its own name check, with a different message.
  EXPECT_EQ(world_datapack_scope("My World"), "datapack:My World");
  EXPECT_EQ(failure_text([&] { world_datapack_scope(""); }), "invalid world name");
  EXPECT_EQ(failure_text([&] { world_datapack_scope("a/b"); }), "invalid world name");
}

// `W` is a real folder behind a linked `saves`, so a check on the world alone would pass it.
// Listing treats such a `saves` as empty, whereas resolving a world in it is an error.
TEST_F(Worlds, ASavesFolderLinkedOutOfTheInstanceIsNotUsed) {
  const fs::path elsewhere = temp() / "elsewhere";
  fs::create_directories(elsewhere / "W");
  write_file(elsewhere / "W" / "level.dat", gzip(level("W", "1.20.1", 0)));
  fs::create_symlink(elsewhere, dir / "saves");
  EXPECT_EQ(value("list_worlds", {{"instanceId", pack.id}}), Json::array());
  EXPECT_EQ(failure_text([&] { resolve_world_dir(dir, "W"); }), "world escaped saves directory");
}

// Its presence in `launcher->game.process` is what counts as a running game; there is no real
// process to stop.
struct IdleGame : core::GameProcess {
  void kill_and_wait() override {}
};

// Two worlds and the instance each have a row for the same file name, so a command that used the
// wrong folder or scope would show up as a change in one of the others.
TEST_F(Worlds, DatapackCommandsAimTheContentRoutinesAtOneWorld) {
  world("One");
  world("Two");
  EXPECT_EQ(value("world_datapacks", args("One")), Json::array()); // creates the folder
  EXPECT_TRUE(fs::is_directory(dir / "saves" / "One" / "datapacks"));
  for (const char *w : {"One", "Two"}) {
    // The world's name is the file's content, which explains the size of 3 in the listing of
    // `One`.
    write_file(dir / "saves" / w / "datapacks" / "p.zip", w);
    add_row(pack.id, std::string("datapack:") + w, "p.zip", "P");
  }
  add_row(pack.id, "datapack", "p.zip", "P");
  EXPECT_EQ(value("world_datapacks", args("One")).dump(),
            R"([{"filename":"p.zip","enabled":true,"project_id":"P","version_id":"v1",)"
            R"("version_number":"1.0","size":3,"disabled_by_world":false}])");

  // While a game runs, only the listing and the opener work.
  launcher->game.process = std::make_shared<IdleGame>();
  EXPECT_EQ(
      error("set_world_datapack_enabled", args("One", {{"filename", "p.zip"}, {"enabled", false}})),
      "datapacks cannot be changed while Minecraft is running");
  EXPECT_EQ(error("remove_world_datapack", args("One", {{"filename", "p.zip"}})),
            "datapacks cannot be changed while Minecraft is running");
  EXPECT_EQ(error("import_world_datapack", args("One", {{"source", "/nonexistent.zip"}})),
            "datapacks cannot be changed while Minecraft is running");
  EXPECT_EQ(error("activate_staged_datapack", args("One", {{"filename", "p.zip"}})),
            "datapacks cannot be changed while Minecraft is running");
  EXPECT_EQ(value("world_datapacks", args("One")).size(), 1u);
  launcher->game.process.reset();

  EXPECT_EQ(
      value("set_world_datapack_enabled", args("One", {{"filename", "p.zip"}, {"enabled", false}})),
      nullptr);
  EXPECT_TRUE(fs::exists(dir / "saves" / "One" / "datapacks" / "p.zip.disabled"));
  // `Two` already has the pack enabled; asking for the state it is in succeeds and leaves the file
  // alone.
  EXPECT_EQ(
      value("set_world_datapack_enabled", args("Two", {{"filename", "p.zip"}, {"enabled", true}})),
      nullptr);
  // The pack is now known by its disabled name. Removing it under that name must still drop the
  // row of `One`, which was added as `p.zip`, and leave the other two rows.
  EXPECT_EQ(value("remove_world_datapack", args("One", {{"filename", "p.zip.disabled"}})), nullptr);
  EXPECT_FALSE(fs::exists(dir / "saves" / "One" / "datapacks" / "p.zip.disabled"));
  EXPECT_TRUE(fs::exists(dir / "saves" / "Two" / "datapacks" / "p.zip"));
  EXPECT_EQ(rows(pack.id), (std::vector<std::string>{"datapack|p.zip|P", "datapack:Two|p.zip|P"}));

  EXPECT_EQ(error("world_datapacks", args("..")), "world must be a plain directory name");
  EXPECT_EQ(error("remove_world_datapack", args("Foo", {{"filename", "x"}})),
            "world Foo does not exist");
  EXPECT_EQ(error("remove_world_datapack", args("One", {{"filename", "../../level.dat"}})),
            "refusing a path outside " + (dir / "saves" / "One" / "datapacks").string());
  EXPECT_TRUE(fs::exists(dir / "saves" / "One" / "level.dat"));
  EXPECT_EQ(error("world_datapacks", {{"instanceId", 77}, {"world", "One"}}), "no instance 77");
}

// A pack can be off in two separate ways: by its file name, which the launcher changes, and by the
// world's own list, which it only reports. The listing has to show both without mixing them.
TEST_F(Worlds, APackTheWorldKeepsOffIsShownSoAndLevelDataIsNeverWritten) {
  const fs::path w = world("W", gzip(level_with_packs({"vanilla", "file/both.zip"},
                                                      {"file/off.zip", "file/both.zip",
                                                       "file/Folder", "file/renamed.zip"})));
  for (const char *name : {"off.zip", "both.zip", "new.zip", "renamed.zip.disabled"}) {
    write_file(w / "datapacks" / name, name);
  }
  write_file(w / "datapacks" / "Folder" / "pack.mcmeta", "{}");
  write_file(w / "level.dat_old", gzip(level("Old copy", "1.20.1", 0)));
  // Taken before any command runs, to compare byte for byte once packs have been switched and
  // removed.
  const std::string level_bytes = read_file(w / "level.dat");
  const std::string old_bytes = read_file(w / "level.dat_old");

  auto world_off = [&] {
    // Keyed by the name on disk, so a pack appears under a new key after it has been switched.
    std::map<std::string, bool> out;
    for (const Json &entry : value("world_datapacks", args("W"))) {
      out[entry["filename"]] = entry["disabled_by_world"];
    }
    return out;
  };
  EXPECT_EQ(world_off(), (std::map<std::string, bool>{{"Folder", true},
                                                      {"both.zip", false},
                                                      {"new.zip", false},
                                                      {"off.zip", true},
                                                      {"renamed.zip.disabled", true}}));
  // The launcher's own switch renames files; the world's lists stay as the game wrote them.
  EXPECT_EQ(value("set_world_datapack_enabled",
                  args("W", {{"filename", "renamed.zip.disabled"}, {"enabled", true}})),
            nullptr);
  EXPECT_EQ(
      value("set_world_datapack_enabled", args("W", {{"filename", "off.zip"}, {"enabled", false}})),
      nullptr);
  EXPECT_EQ(value("remove_world_datapack", args("W", {{"filename", "both.zip"}})), nullptr);
  const auto after = world_off();
  // The flag stays with the pack through a rename in either direction, because both names lead to
  // the same `file/` entry in the world's list.
  EXPECT_EQ(after.at("renamed.zip"), true);
  EXPECT_EQ(after.at("off.zip.disabled"), true);
  EXPECT_EQ(read_file(w / "level.dat"), level_bytes);
  EXPECT_EQ(read_file(w / "level.dat_old"), old_bytes);

  // Unreadable level data: every pack keeps the reading of its file.
  write_file(w / "level.dat", "not gzip");
  write_file(w / "level.dat_old", "not gzip");
  for (const auto &[name, off] : world_off()) {
    EXPECT_FALSE(off) << name;
  }
}

// Support depends on the instance's game version, and the refusal must come before anything is
// created. Opening the folder is exempt from that rule.
TEST_F(Worlds, OldGameVersionsHaveNoDatapacksButTheFolderStillOpens) {
  const Instance old = create("Old", "1.12.2");
  fs::create_directories(dir_of(old) / "saves" / "W");
  write_file(dir_of(old) / "saves" / "W" / "level.dat", gzip(level("W", "1.12.2", 0)));
  EXPECT_EQ(error("world_datapacks", {{"instanceId", old.id}, {"world", "W"}}),
            "Minecraft 1.12.2 does not support datapacks");
  // Listing creates this folder for a supported version, so its absence shows that the version is
  // checked first.
  EXPECT_FALSE(fs::exists(dir_of(old) / "saves" / "W" / "datapacks"));
  // Every way in to a world's packs asks the same rule.
  const fs::path picked = temp() / "picked" / "Pack.zip";
  fs::create_directories(picked.parent_path());
  // A complete data pack, so that the version is the only reason left for refusing it. The loop
  // below imports the same file with success.
  test::make_zip(picked, {{"pack.mcmeta", "{}"}, {"data/x/f.json", "1"}});
  const Json import_args = {{"instanceId", old.id}, {"world", "W"}, {"source", picked.string()}};
  // No versions to install: on a supported game the command succeeds with an empty array, and so
  // needs no download.
  const Json install_args = {{"instanceId", old.id}, {"world", "W"}, {"versions", Json::array()}};
  EXPECT_EQ(error("import_world_datapack", import_args),
            "Minecraft 1.12.2 does not support datapacks");
  EXPECT_EQ(error("install_world_datapack", install_args),
            "Minecraft 1.12.2 does not support datapacks");
  EXPECT_FALSE(fs::exists(dir_of(old) / "saves" / "W" / "datapacks"));
  // Both names are early builds of supported versions, one from each numbering scheme. They should
  // pass where 1.12.2 was refused, with otherwise equal arguments.
  for (const char *game : {"1.13-pre1", "26.1-snapshot-1"}) {
    SCOPED_TRACE(game);
    const Instance current = create(std::string("Now ") + game, game);
    fs::create_directories(dir_of(current) / "saves" / "W");
    write_file(dir_of(current) / "saves" / "W" / "level.dat", gzip(level("W", game, 0)));
    Json import = import_args;
    import["instanceId"] = current.id;
    Json install = install_args;
    install["instanceId"] = current.id;
    EXPECT_EQ(value("import_world_datapack", import), Json::array({"Pack.zip"}));
    EXPECT_EQ(value("install_world_datapack", install), Json::array());
    EXPECT_EQ(value("list_worlds", {{"instanceId", current.id}})[0]["supports_datapacks"], true);
  }

  // A recording opener in place of xdg-open.
  const fs::path bin = temp() / "bin";
  const fs::path record = temp() / "opened.txt";
  // The script appends each argument on its own line, so a second call or an extra argument would
  // show in the record and fail the comparison below.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char *path = std::getenv("PATH");
  // Copied into a string because the pointer from `getenv` may no longer be valid once `setenv`
  // changes the variable. The script's folder goes first in `PATH` so that it is found before a
  // real opener.
  const std::string saved = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  // `PATH` belongs to the whole process, so it is put back right after this call and before any
  // check.
  const Json opened = value("open_world_datapacks", {{"instanceId", old.id}, {"world", "W"}});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(read_file(record),
            fs::absolute(dir_of(old) / "saves" / "W" / "datapacks").string() + "\n");
}

// Adds a ready world `W` and shortcuts for importing into it. The world has no `datapacks` folder
// yet, which lets a test see whether a refused import created one.
class WorldImport : public Worlds {
protected:
  WorldImport() { world("W"); }
  fs::path zip(const std::string &name, const std::vector<test::ZipFixtureEntry> &entries) {
    const fs::path path = temp() / "picked" / name;
    fs::create_directories(path.parent_path());
    test::make_zip(path, entries);
    return path;
  }
  Json import(const fs::path &source) {
    return value("import_world_datapack", args("W", {{"source", source.string()}}));
  }
  std::string import_error(const fs::path &source) {
    return error("import_world_datapack", args("W", {{"source", source.string()}}));
  }
  // Returns every entry, not just packs, so a leftover temporary file or staging folder shows up
  // too. The iterator throws if the folder does not exist; a test that may not have one must check
  // first.
  std::vector<std::string> world_packs() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir / "saves" / "W" / "datapacks")) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A ZIP with `pack.mcmeta` and `data` at its root is one pack and is copied byte for byte. The
// second file has the same name but other content, and importing it replaces the first.
TEST_F(WorldImport, ASingleDatapackIsCopiedUnderItsNameAndReplacedOnReimport) {
  const fs::path first = zip("Pack.zip", {{"pack.mcmeta", "{}"}, {"data/x/f.json", "1"}});
  EXPECT_EQ(import(first), Json::array({"Pack.zip"}));
  EXPECT_EQ(read_file(dir / "saves" / "W" / "datapacks" / "Pack.zip"), read_file(first));
  const fs::path second = temp() / "other" / "Pack.zip";
  fs::create_directories(second.parent_path());
  test::make_zip(second, {{"pack.mcmeta", "{\"v\":2}"}, {"data/", ""}});
  EXPECT_EQ(import(second), Json::array({"Pack.zip"}));
  EXPECT_EQ(read_file(dir / "saves" / "W" / "datapacks" / "Pack.zip"), read_file(second));
  EXPECT_EQ(world_packs(), std::vector<std::string>{"Pack.zip"}); // no temporary left
  EXPECT_EQ(rows(pack.id), std::vector<std::string>{});           // no rows written
}

// A ZIP with packs under `datapacks/` is a bundle: its packs, zipped or as folders, go into the
// world, and `resources.zip` goes where the game version looks for it. The other entries, such as
// `region`, are left out.
TEST_F(WorldImport, ABundlePlacesItsPacksAndTheResourcePack) {
  const fs::path bundle = zip("bundle.zip", {{"level.dat", "x"},
                                             {"region/r.0.0.mca", "x"},
                                             {"datapacks/B/pack.mcmeta", "{}"},
                                             {"datapacks/B/data/b/f.json", "b"},
                                             {"datapacks/A.zip", "a"},
                                             {"resources.zip", "rp"}});
  EXPECT_EQ(import(bundle), Json::array({"A.zip", "B"}));
  EXPECT_EQ(world_packs(), (std::vector<std::string>{"A.zip", "B"}));
  EXPECT_EQ(read_file(dir / "saves" / "W" / "datapacks" / "B" / "data" / "b" / "f.json"), "b");
  EXPECT_EQ(read_file(dir / "saves" / "W" / "resources.zip"), "rp");
  EXPECT_FALSE(fs::exists(dir / "saves" / "W" / "region"));

  // Again: the first pack moved clashes; nothing is replaced, the staging goes.
  const std::string clash = import_error(bundle);
  EXPECT_TRUE(clash == "datapack A.zip already exists" || clash == "datapack B already exists")
      << clash;
  EXPECT_EQ(world_packs(), (std::vector<std::string>{"A.zip", "B"}));

  // From 26.1 the resource pack goes into the `resourcepacks` folder. Unlike a data pack of the
  // same name, an earlier `resources.zip` is replaced.
  const Instance future = create("Future", "26.1");
  fs::create_directories(dir_of(future) / "saves" / "W");
  write_file(dir_of(future) / "saves" / "W" / "level.dat", gzip(level("W", "26.1", 0)));
  write_file(dir_of(future) / "saves" / "W" / "resourcepacks" / "resources.zip", "previous");
  EXPECT_EQ(value("import_world_datapack",
                  {{"instanceId", future.id}, {"world", "W"}, {"source", bundle.string()}}),
            Json::array({"A.zip", "B"}));
  EXPECT_EQ(read_file(dir_of(future) / "saves" / "W" / "resourcepacks" / "resources.zip"), "rp");
  EXPECT_FALSE(fs::exists(dir_of(future) / "saves" / "W" / "resources.zip"));
}

// The archive has to be accepted as a whole before anything is written. One entry that leads
// outside is enough to refuse it, even when the rest forms a valid pack.
TEST_F(WorldImport, RefusedArchivesWriteNothing) {
  struct Case {
    const char *label;
    std::vector<test::ZipFixtureEntry> entries;
    const char *message;
  };
  const Case cases[] = {
      {"nested pack",
       {{"MyPack/pack.mcmeta", "{}"}, {"MyPack/data/x", "1"}},
       "ZIP is neither a datapack nor a world datapack bundle"},
      {"meta only",
       {{"pack.mcmeta", "{}"}},
       "ZIP is neither a datapack nor a world datapack bundle"},
      {"resources only",
       {{"resources.zip", "r"}},
       "ZIP is neither a datapack nor a world datapack bundle"},
      {"empty datapacks folder",
       {{"datapacks/", ""}},
       "ZIP is neither a datapack nor a world datapack bundle"},
      {"escape",
       {{"pack.mcmeta", "{}"}, {"data/x", "1"}, {"../evil.txt", "e"}},
       "ZIP contains an unsafe path"},
      {"escape in bundle",
       {{"datapacks/A.zip", "a"}, {"datapacks/../../../evil.txt", "e"}},
       "ZIP contains an unsafe path"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(import_error(zip("bad.zip", c.entries)), c.message) << c.label;
  }
  // Not even the empty folder may be left, so the checks must come before the folder is made.
  EXPECT_FALSE(fs::exists(dir / "saves" / "W" / "datapacks"));
  EXPECT_FALSE(fs::exists(temp() / "evil.txt"));
  EXPECT_EQ(import_error(temp() / "missing.zip"), "the selected datapack does not exist");
  EXPECT_EQ(import_error(temp().path()), "opening datapack ZIP: Is a directory");
  write_file(temp() / "not.zip", "plain text");
  EXPECT_TRUE(import_error(temp() / "not.zip").starts_with("opening datapack ZIP: "));
  // The ZIP is a valid pack, so only the world's name can cause this error.
  EXPECT_EQ(
      error("import_world_datapack",
            args("nope",
                 {{"source", zip("ok.zip", {{"pack.mcmeta", "{}"}, {"data/a", ""}}).string()}})),
      "world nope does not exist");
}

// A small bundle whose packs inflate far beyond their recorded sizes: the
// import fails at the first byte past a recorded size and its staging goes.
TEST_F(WorldImport, ABundleEntryLargerThanItsRecordedSizeIsRefusedAndLeavesNothing) {
  // 32 MiB of zeros, which both compression methods shrink to well under the 1 MiB checked below.
  const std::string bomb(32 << 20, '\0');
  for (const auto compression : {test::ZipCompression::deflated, test::ZipCompression::zstd}) {
    const fs::path source = zip(
        "bomb.zip", {{"datapacks/A/pack.mcmeta", "{}"}, {"datapacks/B.zip", bomb, compression}});
    // Changes the size the archive states and not the data, so reading the entry yields more than
    // the 1000 bytes promised. A check of the stated size alone would let it through.
    test::record_size(source, "datapacks/B.zip", 1000);
    ASSERT_LT(fs::file_size(source), 1u << 20);
    // Measured after the ZIP is made and before the import, so that any difference comes from the
    // import. Pack `A` is fine by itself and must not be left behind either.
    const std::uint64_t before = test::tree_size(dir);
    const std::string refusal = import_error(source);
    EXPECT_TRUE(refusal.starts_with("reading bundle entry: ")) << refusal;
    EXPECT_TRUE(refusal.ends_with("datapacks/B.zip is larger than its recorded size")) << refusal;
    EXPECT_EQ(test::tree_size(dir), before);
    // The folder may or may not have been made by then. Both are accepted, but listing a missing
    // one would throw.
    if (fs::exists(dir / "saves" / "W" / "datapacks")) {
      EXPECT_EQ(world_packs(), std::vector<std::string>{}) << "no staging folder is left";
    }
  }
}

// A staged pack lies in the instance's own `datapacks` folder and can be activated in several
// worlds. Each gets a link to the same file, so the staged one has to stay in place.
TEST_F(WorldImport, StagedPacksAreLinkedIntoWorldsAndNeverMoved) {
  world("Other");
  write_file(dir / "datapacks" / "s.zip", "staged");
  const Json a = args("W", {{"filename", "s.zip"}});
  EXPECT_EQ(value("activate_staged_datapack", a), nullptr);
  EXPECT_EQ(value("activate_staged_datapack", args("Other", {{"filename", "s.zip"}})), nullptr);
  struct stat staged {
  }, placed{};
  ASSERT_EQ(::stat((dir / "datapacks" / "s.zip").c_str(), &staged), 0);
  ASSERT_EQ(::stat((dir / "saves" / "W" / "datapacks" / "s.zip").c_str(), &placed), 0);
  // Equal inode numbers mean two names for one file, where a copy would have its own number. Both
  // `stat` calls must have succeeded for this to mean anything, hence the fatal checks.
  EXPECT_EQ(staged.st_ino, placed.st_ino); // one file system here: a hard link
  EXPECT_EQ(read_file(dir / "saves" / "Other" / "datapacks" / "s.zip"), "staged");

  // A pack of that name already in the world stays as it is.
  write_file(dir / "datapacks" / "t.zip", "new");
  write_file(dir / "saves" / "W" / "datapacks" / "t.zip", "mine");
  // The command still reports success, so the caller cannot tell from the reply that nothing was
  // linked.
  EXPECT_EQ(value("activate_staged_datapack", args("W", {{"filename", "t.zip"}})), nullptr);
  EXPECT_EQ(read_file(dir / "saves" / "W" / "datapacks" / "t.zip"), "mine");

  // A staged link out of the instance is refused; one inside is not followed
  // either, and nothing is linked into the world.
  write_file(temp() / "secret", "secret");
  fs::create_symlink(temp() / "secret", dir / "datapacks" / "out.zip");
  EXPECT_EQ(error("activate_staged_datapack", args("W", {{"filename", "out.zip"}})),
            "staged datapack escaped its directory");
  fs::create_symlink(dir / "datapacks" / "s.zip", dir / "datapacks" / "link.zip");
  EXPECT_EQ(error("activate_staged_datapack", args("W", {{"filename", "link.zip"}})),
            "activating link.zip: Too many levels of symbolic links");
  // `symlink_status` looks at the name itself and does not follow it, so even a link with no
  // target would be noticed here.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "saves" / "W" / "datapacks" / "out.zip")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "saves" / "W" / "datapacks" / "link.zip")));
  fs::create_directories(dir / "datapacks" / "Folder");
  EXPECT_EQ(error("activate_staged_datapack", args("W", {{"filename", "Folder"}})),
            "activating Folder: Is a directory");

  // These are refused for their form, before the disk is searched; a well-formed name that is
  // missing gets the other message below. The backslash counts as a separator here too.
  for (const char *bad : {"../x.zip", "a/b.zip", "", "..", "a\\b"}) {
    EXPECT_EQ(error("activate_staged_datapack", args("W", {{"filename", bad}})),
              "invalid staged datapack filename")
        << bad;
  }
  EXPECT_EQ(error("activate_staged_datapack", args("W", {{"filename", "none.zip"}})),
            "staged datapack none.zip does not exist");
  EXPECT_TRUE(fs::exists(dir / "datapacks" / "s.zip"));
}

} // namespace
} // namespace tolva::content

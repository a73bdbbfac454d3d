/*
 * Runs the zip reader on archives written to a temporary folder, some of them then altered on disk
 * so that their headers lie about sizes, checksums or names. A test builds the archive, patches it
 * if needed, and only then opens the reader whose answers it checks. Failures are compared as
 * whole messages, so the context (which entry, which archive, which target) is tested along with
 * the cause. Byte counts show how much was handed out before a refusal. The last test covers
 * loading a shared library by name.
 */
#include "core/error.hpp"
#include "core/shared_library.hpp"
#include "core/zip.hpp"
#include "support/fixtures.hpp"
#include "support/hostile_zip.hpp"
#include "support/test_base.hpp"
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

namespace tolva::core {
namespace {

using test::ZipCompression;
using test::ZipFixtureEntry;
using test::ZipWriter;

// Turns an exception into its text so that a test can compare it with EXPECT_EQ. A body that does
// not throw gives "no failure", which shows up as a plain mismatch. Only exceptions derived from
// std::exception are caught; others go on to the test framework.
template <typename Body> std::string failure_of(Body &&body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no failure";
}

using test::crc_field_central;
using test::crc_field_local;
using test::patch_entry_field;
using test::size_field_central;
using test::size_field_local;

// GoogleTest builds a new fixture object for each test, so the archive path is worked out afresh
// every time. The base class is constructed before this member, which is why its initializer may
// call temp().
class ZipTest : public test::BaseTest {
protected:
  std::filesystem::path archive = temp() / "a.zip";
};

// The same bytes must come back by three routes: whole, in chunks through a callback, and by
// repeated reads into a small buffer. The rows include an empty entry and ones too large for a
// single chunk.
TEST_F(ZipTest, ReadsBackEveryMethodWholeStreamedAndInSmallPieces) {
  struct Row {
    const char *name;
    std::string bytes;
    ZipCompression compression;
    std::uint16_t method;
  };
  // Long runs compress well, so this entry is far smaller in the archive than when read; the
  // random rows hardly shrink at all.
  std::string padded(5000, 'x');
  padded += "{}";
  const std::vector<Row> rows = {
      {"stored.txt", "plain text", ZipCompression::stored, 0},
      {"deflated.json", padded, ZipCompression::deflated, 8},
      {"zstd/small.txt", "zstd packed text", ZipCompression::zstd, 93},
      {"zstd/empty", "", ZipCompression::zstd, 93},
      // Larger than the 64 KiB read chunk and than one zstd block.
      {"zstd/random.bin", test::random_bytes(300'000, 7), ZipCompression::zstd, 93},
      {"deflated/random.bin", test::random_bytes(200'000, 8), ZipCompression::deflated, 8},
  };
  std::vector<ZipFixtureEntry> entries;
  for (const auto &row : rows) {
    entries.push_back({row.name, row.bytes, row.compression});
  }
  test::make_zip(archive, entries);

  ZipReader reader(archive);
  ASSERT_EQ(reader.entries().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto &row = rows[i];
    SCOPED_TRACE(row.name);
    // Entries are compared by index, so this also checks that the reader lists them in the order
    // they were written.
    const auto &info = reader.entries()[i];
    EXPECT_EQ(info.name, row.name);
    EXPECT_EQ(info.size, row.bytes.size());
    EXPECT_EQ(info.method, row.method);
    EXPECT_EQ(reader.read(row.name), row.bytes);

    std::string streamed;
    std::size_t largest = 0;
    reader.stream(row.name, [&](std::string_view chunk) {
      // The largest chunk is kept because the callback has a bound to hold: no more than 64 KiB at
      // a time, however large the entry.
      largest = std::max(largest, chunk.size());
      streamed += chunk;
    });
    EXPECT_EQ(streamed, row.bytes);
    EXPECT_LE(largest, std::size_t{64} * 1024);

    auto stream = reader.open_entry(row.name);
    std::string pieces;
    // Seven does not divide 64 KiB, so reads cannot stay lined up with chunks of that size, and
    // bytes left over from one read must carry into the next.
    char buffer[7];
    // A read of 0 means the end. For the empty entry it comes at once and the loop body does not
    // run.
    while (std::size_t got = stream.read(buffer, sizeof buffer)) {
      pieces.append(buffer, got);
    }
    EXPECT_EQ(pieces, row.bytes);
    // Asking again after the end still gives 0, not an error or old bytes.
    EXPECT_EQ(stream.read(buffer, sizeof buffer), 0u);
  }
}

TEST_F(ZipTest, ZstdEntryIsCheckedAgainstItsDeclaredSizeAndChecksum) {
  // A zip records size and checksum twice, in the central directory and in the entry's local
  // header. Each row names the field's place in both, so that the two copies are patched to the
  // same wrong value.
  struct Row {
    const char *what;
    std::size_t central, local;
    std::uint32_t value;
    const char *cause;
  };
  // The entry really holds 1000 bytes. With 5 recorded the data runs past the size; with 5000 it
  // ends too early, which shows only when the stream is finished.
  const Row rows[] = {
      {"checksum", crc_field_central, crc_field_local, 0x12345678, "CRC error"},
      {"size too small", size_field_central, size_field_local, 5,
       "e.bin is larger than its recorded size"},
      {"size too large", size_field_central, size_field_local, 5000,
       "the entry holds 1000 bytes, not its declared 5000"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // The archive is rebuilt for every row, since a patch stays in the file and would carry over
    // into the next case.
    test::make_zip(archive, {{"e.bin", test::random_bytes(1000, 3), ZipCompression::zstd}});
    patch_entry_field(archive, "e.bin", row.central, row.local, row.value);
    ZipReader reader(archive);
    EXPECT_EQ(failure_of([&] { reader.read("e.bin"); }),
              "reading e.bin in " + archive.string() + ": " + row.cause);
  }
}

TEST_F(ZipTest, DeflatedEntryWithABadChecksumFails) {
  test::make_zip(archive, {{"e.txt", "some text here", ZipCompression::deflated}});
  patch_entry_field(archive, "e.txt", crc_field_central, crc_field_local, 0x1);
  // The reader is opened outside failure_of: a wrong checksum must not stop the archive from
  // opening, only the entry from being read.
  ZipReader reader(archive);
  EXPECT_EQ(failure_of([&] { reader.read("e.txt"); }),
            "reading e.txt in " + archive.string() + ": CRC error");
}

TEST_F(ZipTest, ExtractionLimitCountsEveryByteHandedOut) {
  test::make_zip(archive, {{"a", std::string(1000, 'a'), ZipCompression::zstd},
                           {"b", std::string(1000, 'b'), ZipCompression::deflated},
                           {"c", std::string(1000, 'c'), ZipCompression::stored}});
  const std::string limit_cause = ": the archive expands to more than 2500 bytes";

  // The limit covers the reader's whole life, not one entry: a and b use 2000 of 2500, so c with
  // its 1000 would reach 3000.
  ZipReader reader(archive, ExtractLimits{2500});
  EXPECT_EQ(reader.read("a").size(), 1000u);
  EXPECT_EQ(reader.read("b").size(), 1000u);
  // The third entry is refused from its declared size, before it is read.
  EXPECT_EQ(failure_of([&] { reader.read("c"); }),
            "reading c in " + archive.string() + limit_cause);
  // Still 2000, so the refused entry added nothing to the count.
  EXPECT_EQ(reader.bytes_read(), 2000u);

  // An entry that declares less than it holds fails at the first byte past
  // its recorded size, whatever the limit.
  patch_entry_field(archive, "b", size_field_central, size_field_local, 10);
  // After a, 500 bytes of this limit remain, more than the 10 that b declares, so the recorded
  // size is what stops b, not the limit. The count ends at 1000 + 10.
  ZipReader lying(archive, ExtractLimits{1500});
  lying.read("a");
  EXPECT_EQ(failure_of([&] { lying.read("b"); }),
            "reading b in " + archive.string() + ": b is larger than its recorded size");
  EXPECT_EQ(lying.bytes_read(), 1010u);
}

// Crafted archives, as a modpack or data-pack author could make them: every
// method fails at the byte past the recorded size, and a file being written
// when it fails is removed.
TEST_F(ZipTest, AnEntryLargerThanItsRecordedSizeFailsAtThatByteAndLeavesNoFile) {
  const std::string bomb(4 << 20, '\0'); // 4 MiB of zeros deflate to a few KiB
  const std::pair<const char *, ZipCompression> methods[] = {
      {"stored", ZipCompression::stored},
      {"deflated", ZipCompression::deflated},
      {"zstd", ZipCompression::zstd},
  };
  for (const auto &[what, compression] : methods) {
    SCOPED_TRACE(what);
    test::make_zip(archive, {{"small.txt", "fine"}, {"bomb.bin", bomb, compression}});
    test::record_size(archive, "bomb.bin", 1000);
    const std::string cause =
        "reading bomb.bin in " + archive.string() + ": bomb.bin is larger than its recorded size";

    ZipReader reader(archive);
    // The listing repeats the recorded size; the lie comes to light only when the entry is read.
    EXPECT_EQ(reader.find("bomb.bin")->size, 1000u);
    EXPECT_EQ(failure_of([&] { reader.read("bomb.bin"); }), cause);
    EXPECT_EQ(reader.bytes_read(), 1000u) << "nothing past the recorded size is handed out";

    const auto target = temp() / "bomb.bin";
    // The read error is wrapped by the write that it broke off, so the message names the target
    // first and then the entry.
    EXPECT_EQ(failure_of([&] { reader.extract_to_file("bomb.bin", target); }),
              "writing " + target.string() + ": " + cause);
    EXPECT_FALSE(std::filesystem::exists(target));

    const auto out = temp() / "all";
    // small.txt comes first in the archive and is already written when bomb.bin fails. Its four
    // bytes are all that tree_size should find: finished files stay, the broken one goes.
    EXPECT_EQ(failure_of([&] { ZipReader(archive).extract_all(out); }),
              "writing " + (out / "bomb.bin").string() + ": " + cause);
    EXPECT_EQ(test::tree_size(out), 4u) << "only small.txt remains";
    // The next method extracts to the same folder, so leftovers would spoil its size check.
    std::filesystem::remove_all(out);
  }
}

TEST_F(ZipTest, OverlappingEntriesShareOneBudgetOfTheRecordedTotal) {
  // One compressed megabyte of zeros listed five times: each entry is honest
  // about its size, but the archive's bytes are read five times over.
  test::make_zip(archive, {{"e0", std::string(1 << 20, '\0')}});
  test::overlap_entry(archive, "e0", {"e1", "e2", "e3", "e4"});
  // With this option the budget is the sum of the recorded sizes: 5 entries of 1 MiB make 5 MiB.
  // Reading each once uses it up exactly, so a sixth read is refused although e0 itself is
  // unchanged.
  ZipReader reader(archive, ExtractLimits{.within_recorded_total = true});
  ASSERT_EQ(reader.entries().size(), 5u);
  for (const auto &entry : reader.entries()) {
    EXPECT_EQ(reader.read(entry).size(), 1u << 20) << entry.name;
  }
  // The import read each entry once; the budget was their recorded total.
  EXPECT_EQ(failure_of([&] { reader.read("e0"); }), "reading e0 in " + archive.string() +
                                                        ": the archive expands to more than " +
                                                        std::to_string(5u << 20) + " bytes");

  // Lying sizes on overlapping entries: each stops at its own recorded size.
  test::make_zip(archive, {{"e0", std::string(1 << 20, '\0')}});
  // The size is lowered before the entry is listed again, so all three entries record 100 and the
  // total read is 3 x 100.
  test::record_size(archive, "e0", 100);
  test::overlap_entry(archive, "e0", {"e1", "e2"});
  ZipReader lying(archive, ExtractLimits{.within_recorded_total = true});
  for (const auto &entry : lying.entries()) {
    EXPECT_EQ(failure_of([&] { lying.read(entry); }), "reading " + entry.name + " in " +
                                                          archive.string() + ": " + entry.name +
                                                          " is larger than its recorded size");
  }
  EXPECT_EQ(lying.bytes_read(), 300u);
}

// The cap belongs to the call and is separate from the reader's extraction limits. The 2000 spaces
// exceed the cap of 1000, and the count stays at the 14 bytes of the manifest.
TEST_F(ZipTest, SmallDocumentsAreReadUnderACap) {
  test::make_zip(
      archive, {{"META-INF/MANIFEST.MF", "Main-Class: x\n"}, {"big.json", std::string(2000, ' ')}});
  ZipReader reader(archive);
  EXPECT_EQ(reader.read_small("META-INF/MANIFEST.MF", 1000), "Main-Class: x\n");
  EXPECT_EQ(failure_of([&] { reader.read_small("big.json", 1000); }),
            "reading big.json in " + archive.string() + ": big.json is larger than 1000 bytes");
  EXPECT_EQ(reader.bytes_read(), 14u) << "refused before anything was inflated";
}

TEST_F(ZipTest, ANulInAStoredNameIsKeptSoTheNameRulesSeeIt) {
  test::make_zip(archive, {{"ok.txt", "1"}, {"a_b.txt", "2"}});
  // Replaces the underscore at index 1, so the name keeps its seven bytes.
  test::put_nul_in_name(archive, "a_b.txt", 1);
  ZipReader reader(archive);
  ASSERT_EQ(reader.entries().size(), 2u);
  EXPECT_EQ(reader.entries()[0].name, "ok.txt");
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "a".
  EXPECT_EQ(reader.entries()[1].name, std::string("a\0b.txt", 7));
  EXPECT_FALSE(reader.contains("a b.txt")) << "libzip's stand-in space is not the name";
  // A system call ends a path at the first NUL, so such a name would create a file other than the
  // one listed. The message below spells the NUL as a backslash and a zero to keep it readable.
  EXPECT_FALSE(safe_entry_path(temp().path(), reader.entries()[1].name));
  EXPECT_EQ(failure_of([&] { reader.extract_all(temp() / "out"); }),
            "reading a\\0b.txt in " + archive.string() +
                ": the entry name leaves the destination folder");
}

TEST_F(ZipTest, OnlyARegularFileOpensAndANamedPipeDoesNotWait) {
  const auto fifo = temp() / "pack.zip";
  // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
  // here, so a reader that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(failure_of([&] { ZipReader r(fifo); }),
            "opening " + fifo.string() + ": Invalid argument");
  EXPECT_EQ(failure_of([&] { ZipReader r(temp().path()); }),
            "opening " + temp().path().string() + ": Is a directory");
}

TEST_F(ZipTest, ExtractAllWritesFoldersAndFilesAndRefusesEscapingNames) {
  // "sub/" is a folder because of its trailing slash. "sub/deeper" has no entry of its own, so
  // extraction has to create it for the file inside.
  test::make_zip(archive, {{"top.txt", "top", ZipCompression::stored},
                           {"sub/", "", ZipCompression::stored},
                           {"sub/deeper/x.bin", "xx", ZipCompression::zstd}});
  auto out = temp() / "out";
  ZipReader(archive).extract_all(out);
  EXPECT_EQ(test::read_file(out / "top.txt"), "top");
  EXPECT_EQ(test::read_file(out / "sub/deeper/x.bin"), "xx");
  EXPECT_TRUE(std::filesystem::is_directory(out / "sub"));

  auto evil = temp() / "evil.zip";
  test::make_zip(evil, {{"fine.txt", "ok"}, {"../escaped.txt", "bad"}});
  auto target = temp() / "target";
  EXPECT_EQ(failure_of([&] { ZipReader(evil).extract_all(target); }),
            "reading ../escaped.txt in " + evil.string() +
                ": the entry name leaves the destination folder");
  // From `target`, the name "../escaped.txt" leads to this path, one level up, so this is where a
  // file that got out would land.
  EXPECT_FALSE(std::filesystem::exists(temp() / "escaped.txt"));
}

// Empty parts and "." are dropped, while a ".." part is refused even where the result would stay
// inside, as in "a/../b". Absolute names, drive letters and backslashes are refused too, and so is
// a name with nothing left, such as "./". Dots within a part, as in "a..b", are ordinary
// characters.
TEST(SafeEntryPath, KeepsNamesInsideTheRoot) {
  const std::filesystem::path root = "/r";
  struct Row {
    const char *name;
    const char *expected; // nullptr: refused
  };
  const Row rows[] = {
      {"a/b.txt", "/r/a/b.txt"},
      {"./a//b.txt", "/r/a/b.txt"},
      {"dir/", "/r/dir"},
      {"a/../b", nullptr},
      {"..", nullptr},
      {"/etc/passwd", nullptr},
      {"C:/x", nullptr},
      {"a\\..\\b", nullptr},
      {"", nullptr},
      {"./", nullptr},
      {"a..b/c", "/r/a..b/c"},
  };
  for (const auto &row : rows) {
    auto got = safe_entry_path(root, row.name);
    if (row.expected == nullptr) {
      // The message is built only when the check fails, and then `got` holds a path, so an empty
      // optional is not dereferenced here.
      EXPECT_FALSE(got.has_value()) << row.name << " -> " << got->string();
    } else {
      // ASSERT leaves the test at once, so the next line cannot read an empty optional.
      ASSERT_TRUE(got.has_value()) << row.name;
      EXPECT_EQ(got->string(), row.expected) << row.name;
    }
  }
}

TEST_F(ZipTest, OpenAndLookupFailuresNameTheArchiveAndKeepLibzipsMessage) {
  auto missing = temp() / "missing.zip";
  // This is libzip's wording; the operating system's text would go on with "or directory", as in
  // the test of extract_to_file below.
  EXPECT_EQ(failure_of([&] { ZipReader r(missing); }),
            "opening " + missing.string() + ": No such file");
  auto text = temp() / "text.zip";
  test::write_file(text, "this is not an archive at all, only some words");
  EXPECT_EQ(failure_of([&] { ZipReader r(text); }),
            "opening " + text.string() + ": Not a zip archive");

  test::make_zip(archive, {{"present", "x"}});
  ZipReader reader(archive);
  EXPECT_TRUE(reader.contains("present"));
  // Lookup is case-sensitive.
  EXPECT_FALSE(reader.contains("Present"));
  EXPECT_FALSE(reader.find("absent").has_value());
  EXPECT_EQ(failure_of([&] { reader.read("absent"); }),
            "reading absent in " + archive.string() + ": No such file");
}

TEST_F(ZipTest, WriterAddsFilesAndLeavesNothingWhenNotClosed) {
  auto source = temp() / "source.bin";
  // 70,000 bytes are more than 64 KiB, so the content does not fit in one chunk of that size on
  // the way back.
  auto bytes = test::random_bytes(70'000, 11);
  test::write_file(source, bytes);
  {
    ZipWriter writer(archive);
    writer.add_file("from-disk.bin", source, ZipCompression::deflated);
    writer.add_file("from-disk.zst", source, ZipCompression::zstd);
    writer.add_directory("folder");
    writer.close();
    // A second close is reported as an error, not ignored.
    EXPECT_EQ(failure_of([&] { writer.close(); }),
              "writing " + archive.string() + ": the archive is already closed");
  }
  ZipReader reader(archive);
  EXPECT_EQ(reader.read("from-disk.bin"), bytes);
  EXPECT_EQ(reader.read("from-disk.zst"), bytes);
  // The folder was added without a slash but is stored with one, and must be looked up that way.
  ASSERT_TRUE(reader.find("folder/").has_value());
  EXPECT_TRUE(reader.find("folder/")->is_directory());

  auto abandoned = temp() / "abandoned.zip";
  {
    ZipWriter writer(abandoned);
    // The writer is destroyed without close(), so the entry is dropped and no file appears: a test
    // that breaks off cannot leave half an archive behind.
    writer.add("x", "y");
  }
  EXPECT_FALSE(std::filesystem::exists(abandoned));
}

TEST_F(ZipTest, ExtractToFileKeepsTheOsErrorOfTheTarget) {
  test::make_zip(archive, {{"x", "data"}});
  ZipReader reader(archive);
  // The parent folder is missing on purpose: extract_to_file does not create it, unlike
  // extract_all, and passes on the system's own error.
  auto target = temp() / "no-such-folder" / "x";
  EXPECT_EQ(failure_of([&] { reader.extract_to_file("x", target); }),
            "writing " + target.string() + ": No such file or directory");
  // The same reader still works after the failed extraction.
  reader.extract_to_file("x", temp() / "x");
  EXPECT_EQ(test::read_file(temp() / "x"), "data");
}

// A library loaded by name (GTK, for the start-up failure dialog) must say
// what is missing, not crash at the first call.
TEST(SharedLibraryTest, LoadsByNameAndNamesWhatIsMissing) {
  SharedLibrary zlib("libz.so.1", "the compressor (zlib)");
  // Calls the function through the loaded pointer and compares its answer with the zlib linked
  // into the test, which shows that the symbol has the right type and can be called.
  EXPECT_STREQ(zlib.function<decltype(::zlibVersion)>("zlibVersion")(), ::zlibVersion());
  // rfind with position 0 gives 0 only if the text starts with the prefix. The rest comes from the
  // system's loader, whose wording is left open.
  EXPECT_EQ(failure_of([&] {
              zlib.symbol("tolva_no_such_function");
            }).rfind("the compressor (zlib) has no tolva_no_such_function (", 0),
            0u);

  struct Case {
    std::string file;
    std::string why;
  };
  // One bare name, which the loader searches for, and one full path, which it takes as it is; both
  // must name the file in the reason and again in the advice to install it.
  for (const Case &c :
       {Case{"libtolva-missing.so.1", "libtolva-missing.so.1: cannot open"},
        Case{"/no/such/folder/libzip.so.4", "/no/such/folder/libzip.so.4: cannot"}}) {
    std::string failure = failure_of([&] { SharedLibrary missing(c.file, "the archive reader"); });
    EXPECT_EQ(failure.rfind("the archive reader cannot be loaded (" + c.why, 0), 0u) << failure;
    EXPECT_NE(failure.find("): install " + c.file), std::string::npos) << failure;
  }
}

} // namespace
} // namespace tolva::core

/*
 * Feeds hand-built NBT bytes to NbtReader and checks the values it returns or the exact text of
 * its errors. Nbt builds the documents, skip_document walks them and failure turns the outcome
 * into text. The reader moves forward through its input, so read_root comes first and a
 * read_compound callback must consume each value before the next entry can be found. The gzip test
 * puts a document on disk and has GzipFile supply the reader with its unpacked bytes.
 */
#include "core/nbt.hpp"

#include "support/test_base.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace tolva::core {
namespace {

// Big-endian NBT bytes, written by hand so a test can also write what no
// writer would (bad lengths, unknown tags, cut documents).
struct Nbt {
  std::string bytes;
  // Keeps only the low eight bits, which lets u16 pass its value unmasked. Each call returns the
  // object, so a document reads as one chain in byte order.
  Nbt &u8(unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Nbt &u16(unsigned v) { return u8(v >> 8).u8(v); }
  Nbt &u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  Nbt &u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(v & 0xFFFFFFFF); }
  Nbt &raw(std::string_view text) {
    bytes.append(text);
    return *this;
  }
  // The prefix counts bytes, not characters, in 16 bits; text of more than 65,535 bytes would get
  // a wrapped length.
  Nbt &str(std::string_view text) { return u16(static_cast<unsigned>(text.size())).raw(text); }
  // Writes the type byte and the name but no payload. The caller adds that, or leaves it out to
  // make a cut document. List elements have neither, so they are written without this.
  Nbt &tag(NbtTag t, std::string_view name) { return u8(static_cast<unsigned>(t)).str(name); }
  Nbt &end() { return u8(0); }
};

// Compresses in a single deflate call. Adding 16 to the window bits makes zlib write a gzip header
// and trailer instead of its own format.
std::string gzip(std::string_view data) {
  z_stream z{};
  EXPECT_EQ(
      deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // Sized for the worst case so that one call with Z_FINISH can end the stream; with too little
  // room deflate would return Z_OK and the check below would fail.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Errors of the format come back as they are, and others, such as a file that will not open, get
// the prefix "other: ". Tests can thus tell which layer refused.
std::string failure(const std::function<void()> &body) {
  try {
    body();
  } catch (const NbtError &error) {
    return error.what();
  } catch (const std::exception &error) {
    return std::string("other: ") + error_text(error);
  }
  return "(no failure)";
}

// Walks the whole document, skipping every value: what a reader does with
// keys it does not know.
void skip_document(NbtReader &reader) {
  const auto root = reader.read_root();
  reader.skip(root.tag);
}

TEST(CoreNbt, ReadsNamedRootAndScalarsAndSkipsTheRest) {
  Nbt doc;
  // The list "skipped" holds two compounds, type 10: the first has one double and its End, the
  // second is only an End. That is why two end() calls follow each other before "la".
  doc.tag(NbtTag::compound, "root")
      .tag(NbtTag::byte, "b")
      .u8(0xFF)
      .tag(NbtTag::short_, "s")
      .u16(0x8000)
      .tag(NbtTag::int_, "i")
      .u32(0xFFFFFFFE)
      .tag(NbtTag::long_, "l")
      .u64(0x0102030405060708ull)
      .tag(NbtTag::list, "skipped")
      .u8(10)
      .u32(2)
      .tag(NbtTag::double_, "d")
      .u64(0)
      .end()
      .end()
      .tag(NbtTag::long_array, "la")
      .u32(2)
      .u64(1)
      .u64(2)
      .tag(NbtTag::string, "text")
      .str("caf\xc3\xa9 \xc0\x80!")
      .end();
  NbtReader reader(doc.bytes);
  const auto root = reader.read_root();
  EXPECT_EQ(root.tag, NbtTag::compound);
  EXPECT_EQ(root.name, "root");
  std::vector<std::string> seen;
  std::int64_t b = 0, s = 0, i = 0, l = 0;
  std::string text;
  // The callback receives the tag and name with the reader standing at the value. The last branch
  // matters as much as the others: without the skip, the bytes of "la" would be read as the next
  // entry.
  reader.read_compound([&](NbtTag tag, const std::string &name) {
    seen.push_back(name);
    if (name == "b") {
      b = reader.read_integer(tag);
    } else if (name == "s") {
      s = reader.read_integer(tag);
    } else if (name == "i") {
      i = reader.read_integer(tag);
    } else if (name == "l") {
      l = reader.read_integer(tag);
    } else if (name == "text") {
      text = reader.read_string();
    } else {
      reader.skip(tag);
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "s", "i", "l", "skipped", "la", "text"}));
  // Values are widened with their sign: the byte 0xFF is -1, the short 0x8000 is -32768 and the
  // int 0xFFFFFFFE is -2.
  EXPECT_EQ(b, -1);
  EXPECT_EQ(s, -32768);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(l, 0x0102030405060708ll);
  EXPECT_EQ(text, std::string("caf\xc3\xa9 \0!", 8)); // modified UTF-8 NUL
  // Ending exactly at the last byte shows that the skipped list and array were measured correctly,
  // too.
  EXPECT_EQ(reader.offset(), doc.bytes.size());
}

TEST(CoreNbt, ModifiedUtf8SurrogatePairsBecomeOneCharacter) {
  // U+1F600 as two three-byte surrogate sequences.
  EXPECT_EQ(decode_modified_utf8("\xed\xa0\xbd\xed\xb8\x80"), std::string("\xf0\x9f\x98\x80"));
  // The pair above joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Half a pair stands for no
  // character, so the result is nullopt and not a replacement sign.
  EXPECT_EQ(decode_modified_utf8("\xed\xa0\xbd"), std::nullopt);         // lone high surrogate
  EXPECT_EQ(decode_modified_utf8("\xed\xb8\x80"), std::nullopt);         // lone low surrogate
  // A NUL must be written as the two bytes C0 80 in this encoding, so the single zero byte is an
  // error.
  EXPECT_EQ(decode_modified_utf8(std::string("a\0b", 3)), std::nullopt); // raw NUL
  EXPECT_EQ(decode_modified_utf8("\xc3"), std::nullopt);                 // cut sequence
}

TEST(CoreNbt, TruncatedAndHostileDocumentsFailWithoutHugeWork) {
  // Puts the entries into an unnamed root compound and leaves out its End. The row "no End tag"
  // depends on that; the others fail before they would reach it.
  const auto compound_with = [](const Nbt &inner) {
    Nbt doc;
    doc.tag(NbtTag::compound, "").raw(inner.bytes);
    return doc.bytes;
  };
  // 601 compounds opened and none closed. The depth limit of 512 must strike before the bytes run
  // out, or the message would be the one for a cut document.
  Nbt deep;
  deep.tag(NbtTag::compound, "");
  for (int i = 0; i < 600; ++i) {
    deep.tag(NbtTag::compound, "x");
  }
  Nbt deep_lists;
  deep_lists.tag(NbtTag::list, "");
  for (int i = 0; i < 600; ++i) {
    // Each step declares element type 9, a list, and a length of 1, so lists nest without names.
    // They have to count towards the same depth limit as compounds.
    deep_lists.u8(9).u32(1);
  }
  struct Case {
    const char *label;
    std::string document;
    std::string message;
  };
  // Lengths are signed 32-bit: 0xFFFFFFFF reads as -1 and 0x80000000 as -2147483648. The long
  // array declares 100,000,000 × 8 = 800,000,000 bytes, far above the limit of 67,108,864, so the
  // limit is reported and not the missing data.
  const Case cases[] = {
      {"empty", "", "unexpected end of the document"},
      {"root End", Nbt().u8(0).bytes, "the document has no root tag"},
      {"cut name", Nbt().u8(10).u16(5).raw("ab").bytes, "unexpected end of the document"},
      {"no End tag", compound_with(Nbt().tag(NbtTag::int_, "a").u32(1)),
       "unexpected end of the document"},
      {"cut long", compound_with(Nbt().tag(NbtTag::long_, "a").u32(1)),
       "unexpected end of the document"},
      {"unknown tag", compound_with(Nbt().u8(13).str("a")), "unknown tag type 13"},
      {"negative list", compound_with(Nbt().tag(NbtTag::list, "a").u8(1).u32(0xFFFFFFFF)),
       "a List has a negative length -1"},
      {"negative array", compound_with(Nbt().tag(NbtTag::int_array, "a").u32(0x80000000)),
       "an IntArray has a negative length -2147483648"},
      {"list too long", compound_with(Nbt().tag(NbtTag::list, "a").u8(4).u32(100000001)),
       "a List of 100000001 elements is longer than 100000000"},
      // Declares 800 MB of longs but holds none: refused at the end of the
      // bytes, never allocated.
      // Declares 800 MB of longs: refused by the byte limit before any is read.
      {"long array", compound_with(Nbt().tag(NbtTag::long_array, "a").u32(100000000)),
       "the document is larger than 67108864 bytes"},
      {"byte array cut", compound_with(Nbt().tag(NbtTag::byte_array, "a").u32(1000).u8(1)),
       "unexpected end of the document"},
      {"deep compounds", deep.bytes, "nesting deeper than 512 levels"},
      {"deep lists", deep_lists.bytes, "nesting deeper than 512 levels"},
      {"bad name", Nbt().u8(10).str("\xff").bytes, "a string is not valid modified UTF-8"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(failure([&] {
                NbtReader reader(c.document);
                skip_document(reader);
              }),
              c.message)
        << c.label;
    // The same through a stream.
    EXPECT_EQ(failure([&] {
                // Starts at 0 for each run, since the lambda around it builds a new reader.
                std::size_t at = 0;
                NbtReader reader([&](char *buffer, std::size_t capacity) {
                  // At most three bytes per call, so a four-byte length or an eight-byte long
                  // never arrives whole and the reader has to join the pieces.
                  const std::size_t take = std::min<std::size_t>(capacity, 3);
                  // Once the document is used up this is 0, which tells the reader that the input
                  // has ended.
                  const std::size_t n = std::min(take, c.document.size() - at);
                  std::copy_n(c.document.data() + at, n, buffer);
                  at += n;
                  return n;
                });
                skip_document(reader);
              }),
              c.message)
        << c.label << " (streamed)";
  }
}

TEST(CoreNbt, EndListsAreNotWalkedAndTheByteLimitHolds) {
  // 100 million End elements take no bytes and no time.
  Nbt end_list;
  end_list.tag(NbtTag::list, "").u8(0).u32(100000000);
  NbtReader reader(end_list.bytes);
  EXPECT_EQ(failure([&] { skip_document(reader); }), "(no failure)");

  Nbt big;
  // All 2,000 bytes are really there, so only the limit of 1,024 can be the cause of the failure,
  // not a cut document.
  big.tag(NbtTag::byte_array, "").u32(2000).raw(std::string(2000, 'x'));
  NbtReader capped(big.bytes, NbtLimits{.max_bytes = 1024});
  EXPECT_EQ(failure([&] { skip_document(capped); }), "the document is larger than 1024 bytes");
}

TEST(CoreNbt, IntegersOfOtherTypesAreRefused) {
  Nbt doc;
  // A float takes four bytes just like an int, so the width would not give the mistake away; the
  // refusal has to come from the tag.
  doc.tag(NbtTag::float_, "").u32(0);
  NbtReader reader(doc.bytes);
  const auto root = reader.read_root();
  EXPECT_EQ(failure([&] { reader.read_integer(root.tag); }), "expected an integer, found Float");
}

class CoreNbtGzip : public test::BaseTest {};

TEST_F(CoreNbtGzip, ReadsGzipAndRefusesPlainCutAndLinkedFiles) {
  Nbt doc;
  doc.tag(NbtTag::compound, "").tag(NbtTag::string, "k").str("value").end();
  const auto read_k = [](const std::filesystem::path &path) {
    // Declared before the reader that pulls from it, so it is destroyed after it.
    GzipFile file(path);
    NbtReader reader(file.pull());
    reader.read_root();
    std::string value;
    // The tag is ignored because the document has a single entry and that is a string.
    reader.read_compound([&](NbtTag, const std::string &) { value = reader.read_string(); });
    return value;
  };
  const auto good = temp() / "good.dat";
  test::write_file(good, gzip(doc.bytes));
  EXPECT_EQ(read_k(good), "value");

  const auto plain = temp() / "plain.dat";
  test::write_file(plain, doc.bytes);
  // Only the start is fixed, as more text may follow it. On a mismatch the file is read once more
  // to show the full message.
  EXPECT_TRUE(failure([&] { read_k(plain); }).starts_with("not a valid gzip stream"))
      << failure([&] { read_k(plain); });

  const std::string zipped = gzip(doc.bytes);
  const auto cut = temp() / "cut.dat";
  // Half the bytes keep the gzip header but lose the end of the stream, so this must be reported
  // as truncated and not as invalid.
  test::write_file(cut, zipped.substr(0, zipped.size() / 2));
  EXPECT_EQ(failure([&] { read_k(cut); }), "the gzip stream is truncated");

  const auto link = temp() / "link.dat";
  // The link leads to the file that was read without trouble above, so the refusal can only be due
  // to the link.
  std::filesystem::create_symlink(good, link);
  EXPECT_TRUE(failure([&] { read_k(link); }).starts_with("other: opening "))
      << failure([&] { read_k(link); });
  EXPECT_TRUE(failure([&] { read_k(temp().path()); }).starts_with("other: opening "));
}

} // namespace
} // namespace tolva::core

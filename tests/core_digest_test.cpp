/*
 * Checks the hashing functions against published digests and against each other. Fixed vectors
 * anchor the one-shot calls; the streamed hasher, the file and descriptor readers and the
 * two-digest pair are then compared with those vectors or with the one-shot result for the same
 * bytes. Tests that touch the disk work in a temporary folder, and generated contents are computed
 * from the index, so each run hashes the same bytes.
 */
#include "core/digest.hpp"
#include "core/digest_pair.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "support/fixtures.hpp"
#include "support/waits.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tolva::core {
namespace {

struct Vector {
  DigestKind kind;
  std::string_view input;
  std::string_view hex;
};

// FIPS 180 / RFC 1321 test vectors.
const Vector vectors[] = {
    {DigestKind::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    // Two blocks: a streamed digest carries its state across the boundary.
    {DigestKind::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {DigestKind::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::sha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestKind::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
};

TEST(Digest, KnownVectorsInOneShotAndStreamedForms) {
  for (const auto &row : vectors) {
    const auto name = digest_name(row.kind);
    EXPECT_EQ(digest_hex(row.kind, row.input), row.hex) << name << " of " << row.input;
    EXPECT_EQ(digest_size(row.kind) * 2, row.hex.size()) << name;
    // Byte by byte gives the same digest as one update.
    Hasher hasher(row.kind);
    // For an empty input the loop never runs, so the hasher's result without a single update is
    // checked too.
    for (char c : row.input) {
      hasher.update(&c, 1);
    }
    EXPECT_EQ(hasher.hex(), row.hex) << name << " streamed";
  }
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(sha512_hex("abc").substr(0, 16), "ddaf35a193617aba");
}

TEST(Digest, ReadingTheDigestLeavesTheHasherOpenAndResetStartsOver) {
  Hasher hasher(DigestKind::sha1);
  hasher.update("ab");
  EXPECT_EQ(hasher.hex(), sha1_hex("ab"));
  // The digest of "ab" was read just before. Had that read closed or altered the state, adding "c"
  // could not give the digest of "abc".
  hasher.update(std::string_view("c"));
  EXPECT_EQ(hasher.hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hasher.digest().size(), 20u);
  hasher.reset();
  EXPECT_EQ(hasher.hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, FileDigestStreamsLargeFilesAndNamesAMissingOne) {
  const test::TempDir temp;
  const std::filesystem::path &folder = temp.path();
  // Larger than the read buffer, so several reads are joined.
  std::string content(200'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 31 + 7);
  }
  const auto file = folder / "blob.bin";
  write_file(file, content);
  EXPECT_EQ(file_digest_hex(file, DigestKind::sha1), sha1_hex(content));
  EXPECT_EQ(file_digest_hex(file, DigestKind::sha512), sha512_hex(content));

  const auto missing = folder / "missing.bin";
  try {
    file_digest_hex(missing, DigestKind::sha1);
    FAIL() << "no throw";
  } catch (const std::exception &e) {
    EXPECT_EQ(error_text(e), "reading " + missing.string() + ": No such file or directory");
  }
}

TEST(Digest, DescriptorDigestCoversTheRestOfTheFileAndKeepsTheBareError) {
  const test::TempDir temp;
  const std::filesystem::path &folder = temp.path();
  const auto file = folder / "tail.bin";
  write_file(file, "skipabc");
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // Offset 4 is just past "skip". The digest starts at the descriptor's current position, so only
  // "abc" is hashed, and the position is left at the end for the next call.
  ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(fd_digest_hex(fd.get(), DigestKind::sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // At the end nothing is left: the digest of no bytes.
  EXPECT_EQ(fd_digest_hex(fd.get(), DigestKind::sha1), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The caller names the file; the descriptor's failure comes bare.
  UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  try {
    // A directory opens read-only without an error; reading from it is what fails, with EISDIR. No
    // path is put before the text, unlike for the missing file above.
    fd_digest_hex(folder_fd.get(), DigestKind::sha256);
    FAIL() << "no throw";
  } catch (const OsError &e) {
    EXPECT_EQ(error_text(e), "Is a directory");
  }
}

std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // i * 131 alone repeats every 256 bytes. Adding i / 251 shifts the cycle: byte 0 is 0, byte
    // 256 is 33536 + 1, which masks to 1. The whole repeats only after 256 * 251 = 64,256 bytes,
    // so neighbouring chunks of 65,536 differ and swapping them changes the digest.
    out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  }
  return out;
}

TEST(DigestPair, BothDigestsMatchOneShotWhateverTheChunks) {
  struct Case {
    DigestKind first;
    DigestKind second;
    std::size_t size;
    std::size_t chunk;
  };
  const Case cases[] = {
      {DigestKind::sha1, DigestKind::sha512, 0, 1},
      {DigestKind::sha1, DigestKind::sha512, 1000, 7},
      {DigestKind::sha1, DigestKind::sha512, 300, 1},
      {DigestKind::sha256, DigestKind::md5, 17, 17},
      // Chunks as the pack's download hands them over, the last one short.
      {DigestKind::sha1, DigestKind::sha512, 200'003, 65'536},
  };
  for (const Case &row : cases) {
    const std::string bytes = pattern_bytes(row.size);
    DigestPair pair(row.first, row.second);
    // With size 0 update is never called, and finish must give the digests of no bytes. For
    // 200,003 bytes in steps of 65,536 the chunks are three full ones and a last one of 3,395.
    for (std::size_t at = 0; at < bytes.size(); at += row.chunk) {
      pair.update(bytes.data() + at, std::min(row.chunk, bytes.size() - at));
    }
    const DigestPair::Hex hex = pair.finish();
    const std::string label = fmt::format("{} bytes in chunks of {}", row.size, row.chunk);
    EXPECT_EQ(hex.first, digest_hex(row.first, bytes)) << label;
    EXPECT_EQ(hex.second, digest_hex(row.second, bytes)) << label;
  }
}

TEST(DigestPair, ALargeStreamIsHashedOnTheCallersThreadAlone) {
  // A helper per large file cost a wake-up per chunk, which a busy machine
  // turned into seconds for a pack's largest file.
  const std::string bytes = pattern_bytes(std::size_t{8} << 20);
  // Counted before the pair exists, so a thread started by its constructor would show as well as
  // one started by an update.
  const std::size_t before = test::thread_count();
  DigestPair pair(DigestKind::sha1, DigestKind::sha512);
  for (std::size_t at = 0; at < bytes.size(); at += std::size_t{256} << 10) {
    // 8 MiB is exactly 32 chunks of 256 KiB, so a full chunk never runs past the end and no min is
    // needed.
    pair.update(bytes.data() + at, std::size_t{256} << 10);
    EXPECT_EQ(test::thread_count(), before);
  }
  EXPECT_EQ(pair.finish().second, sha512_hex(bytes));
}

TEST(Digest, HexIsLowercaseTwoDigitsPerByte) {
  // The explicit length keeps the leading zero byte, at which a plain C string would end. 0x0f
  // must print as 0f, with its zero.
  EXPECT_EQ(to_hex(std::string_view("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(to_hex(""), "");
}

} // namespace
} // namespace tolva::core

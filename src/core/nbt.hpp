// A pull reader for big-endian NBT (the game's binary tag format) and the
// gzip stream that level data comes in.
//
// The reader never builds a tree: the caller walks the document, reading the
// values it wants and skipping the rest, so nothing a file declares decides
// how much memory is taken. Every length is checked before it is used, the
// nesting of lists and compounds is bounded, and the bytes pulled from the
// source are counted against a limit, so a hostile file ends in an NbtError
// instead of a huge allocation, a deep recursion or an endless read.
#pragma once

#include "core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::core {

enum class NbtTag : std::uint8_t {
  end = 0,
  byte = 1,
  short_ = 2,
  int_ = 3,
  long_ = 4,
  float_ = 5,
  double_ = 6,
  byte_array = 7,
  string = 8,
  list = 9,
  compound = 10,
  int_array = 11,
  long_array = 12,
};

// "Byte", "Compound", ... for messages.
std::string_view nbt_tag_name(NbtTag tag);

struct NbtLimits {
  // Lists and arrays with more elements than this are refused.
  std::int64_t max_elements = 100'000'000;
  // Compounds and lists open at once (the game itself stops at 512).
  int max_depth = 512;
  // Bytes of the (decompressed) document that may be read in all.
  std::uint64_t max_bytes = std::uint64_t{64} << 20;
};

// A document that cannot be read: truncated, malformed, or past a limit.
class NbtError : public Error {
public:
  explicit NbtError(const std::string &message) : Error(message) {}
};

// Gives the next bytes of the document into `buffer` (at most `capacity`);
// 0 at its end. Its failures reach the reader's caller unchanged.
using NbtPull = std::function<std::size_t(char *buffer, std::size_t capacity)>;

class NbtReader {
public:
  explicit NbtReader(NbtPull pull, NbtLimits limits = {});
  // Reads a document held in memory; it must outlive the reader.
  explicit NbtReader(std::string_view document, NbtLimits limits = {});
  NbtReader(const NbtReader &) = delete;
  NbtReader &operator=(const NbtReader &) = delete;

  // The root: its tag type and name (a document is one named tag).
  struct Named {
    NbtTag tag;
    std::string name;
  };
  Named read_root();

  // Walks a compound whose tag type has been read: `entry(tag, name)` is
  // called for each member and must read or skip its payload. Returns at the
  // End tag.
  void read_compound(const std::function<void(NbtTag tag, const std::string &name)> &entry);

  // Walks a list whose tag type has been read: `elements(tag, count)` is
  // called once with the element type and count (checked as skip() checks
  // them) and must read or skip exactly that many payloads of that type.
  void read_list(const std::function<void(NbtTag element, std::int64_t count)> &elements);

  // Payload readers; each expects the tag type it is named after.
  std::int8_t read_byte();
  std::int16_t read_short();
  std::int32_t read_int();
  std::int64_t read_long();
  // A string (unsigned 16-bit length, then Java's modified UTF-8), as UTF-8.
  std::string read_string();
  // Byte, Short, Int or Long as a signed 64-bit integer.
  std::int64_t read_integer(NbtTag tag);
  // Skips the payload of a value of this type (nested ones included).
  void skip(NbtTag tag);

  // Bytes consumed from the document so far.
  std::uint64_t offset() const { return consumed_; }

private:
  NbtTag read_tag();
  void read_exact(char *out, std::size_t size);
  void discard(std::uint64_t size);
  // Passes over up to `most` empty compounds that the bytes at hand hold;
  // gives how many.
  std::int64_t skip_empty_compounds(std::int64_t most);
  std::int64_t read_length(std::string_view what);
  std::uint16_t read_u16();
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  void enter();
  void leave() { --depth_; }
  bool fill();

  NbtPull pull_;
  std::string_view memory_;
  bool from_memory_ = false;
  NbtLimits limits_;
  std::unique_ptr<char[]> buffer_;
  std::size_t buffer_pos_ = 0;
  std::size_t buffer_len_ = 0;
  std::uint64_t consumed_ = 0;
  int depth_ = 0;
};

// Decodes Java's modified UTF-8 ("\xC0\x80" for NUL, surrogates as two
// three-byte sequences) into UTF-8; none when the bytes do not decode.
std::optional<std::string> decode_modified_utf8(std::string_view bytes);

// A gzip file (RFC 1952; a plain file is refused) decompressed while it is
// read. The file is opened without following a link in its last component,
// must be a regular file, and is read through one descriptor.
class GzipFile {
public:
  // "opening {}" with the system's error, or "larger than {} bytes" for a
  // file of more than `max_file_bytes` (compressed; also held while it is
  // read, should the file grow).
  explicit GzipFile(const std::filesystem::path &path,
                    std::uint64_t max_file_bytes = std::uint64_t(-1));
  GzipFile(const GzipFile &) = delete;
  GzipFile &operator=(const GzipFile &) = delete;
  ~GzipFile();

  // Decompressed bytes into `buffer`; 0 at the end of the stream. A corrupt
  // or truncated stream throws.
  std::size_t read(char *buffer, std::size_t capacity);
  NbtPull pull() {
    return [this](char *buffer, std::size_t capacity) { return read(buffer, capacity); };
  }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tolva::core

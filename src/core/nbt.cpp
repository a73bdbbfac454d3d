/*
 * Reads NBT documents as a stream, from memory or through a pull callback that refills a buffer;
 * GzipFile::read produces decompressed bytes in the way such a callback has to. A caller reads the
 * root's tag and name, then its payload. Callbacks for members and elements must consume exactly
 * the payload they are told of, by a read or by skip(), because the format does not mark where a
 * value ends. consumed_ is checked against the byte limit throughout, and malformed or oversized
 * documents end in an NbtError.
 */
#include "core/nbt.hpp"

#include "core/files.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace tolva::core {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

[[noreturn]] void nbt_fail(const std::string &message) { throw NbtError(message); }

} // namespace

std::string_view nbt_tag_name(NbtTag tag) {
  switch (tag) {
  case NbtTag::end:
    return "End";
  case NbtTag::byte:
    return "Byte";
  case NbtTag::short_:
    return "Short";
  case NbtTag::int_:
    return "Int";
  case NbtTag::long_:
    return "Long";
  case NbtTag::float_:
    return "Float";
  case NbtTag::double_:
    return "Double";
  case NbtTag::byte_array:
    return "ByteArray";
  case NbtTag::string:
    return "String";
  case NbtTag::list:
    return "List";
  case NbtTag::compound:
    return "Compound";
  case NbtTag::int_array:
    return "IntArray";
  case NbtTag::long_array:
    return "LongArray";
  }
  return "unknown";
}

NbtReader::NbtReader(NbtPull pull, NbtLimits limits)
    : pull_(std::move(pull)), limits_(limits), buffer_(new char[chunk_size]) {}

NbtReader::NbtReader(std::string_view document, NbtLimits limits)
    : memory_(document), from_memory_(true), limits_(limits) {}

bool NbtReader::fill() {
  if (from_memory_) {
    return false; // the whole document is in memory_ already
  }
  // Overwrites the buffer, so it may be called only once all its bytes are used. A pull that
  // returns 0 means the end of the input.
  buffer_pos_ = 0;
  buffer_len_ = pull_(buffer_.get(), chunk_size);
  return buffer_len_ > 0;
}

void NbtReader::read_exact(char *out, std::size_t size) {
  // Compares with what is left instead of adding, so a huge size cannot overflow: with a limit of
  // 100 and 90 consumed, 10 is less than a size of 20 and the read fails.
  if (limits_.max_bytes - std::min(limits_.max_bytes, consumed_) < size) {
    nbt_fail(fmt::format("the document is larger than {} bytes", limits_.max_bytes));
  }
  if (from_memory_) {
    if (memory_.size() - consumed_ < size) {
      nbt_fail("unexpected end of the document");
    }
    // A null `out` skips, as below; GCC sees the null of discard() here
    // once both are inlined, though that call never reaches this branch.
    if (out) {
      std::memcpy(out, memory_.data() + consumed_, size);
    }
    consumed_ += size;
    return;
  }
  // A value may straddle two fills: with 3 bytes left in the buffer, a read of 8 takes those 3,
  // refills and takes 5 more.
  while (size > 0) {
    if (buffer_pos_ == buffer_len_ && !fill()) {
      nbt_fail("unexpected end of the document");
    }
    const std::size_t take = std::min(size, buffer_len_ - buffer_pos_);
    if (out) {
      std::memcpy(out, buffer_.get() + buffer_pos_, take);
      out += take;
    }
    buffer_pos_ += take;
    consumed_ += take;
    size -= take;
  }
}

void NbtReader::discard(std::uint64_t size) {
  // Checked for the whole size at once, so an oversized length fails before anything is pulled for
  // it.
  if (limits_.max_bytes - std::min(limits_.max_bytes, consumed_) < size) {
    nbt_fail(fmt::format("the document is larger than {} bytes", limits_.max_bytes));
  }
  if (from_memory_) {
    if (memory_.size() - consumed_ < size) {
      nbt_fail("unexpected end of the document");
    }
    consumed_ += size;
    return;
  }
  // Skipped in pieces: a declared length is never allocated.
  while (size > 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, chunk_size));
    read_exact(nullptr, piece);
    size -= piece;
  }
}

std::int64_t NbtReader::skip_empty_compounds(std::int64_t most) {
  // An empty compound is its End byte alone; a run of them is passed over
  // where it lies (each still one nesting level, so the depth limit holds).
  if (depth_ >= limits_.max_depth || consumed_ >= limits_.max_bytes) {
    return 0;
  }
  const char *at = from_memory_ ? memory_.data() + consumed_ : buffer_.get() + buffer_pos_;
  const std::uint64_t held = from_memory_ ? memory_.size() - consumed_ : buffer_len_ - buffer_pos_;
  // Only bytes already held are looked at, never more than the byte limit or the elements left
  // allow. With three elements left and the bytes 0, 0, 1, the run is 2 and the third compound is
  // walked normally.
  const std::uint64_t room =
      std::min({held, limits_.max_bytes - consumed_, static_cast<std::uint64_t>(most)});
  std::uint64_t run = 0;
  while (run < room && at[run] == '\0') {
    ++run;
  }
  consumed_ += run;
  if (!from_memory_) {
    buffer_pos_ += static_cast<std::size_t>(run);
  }
  return static_cast<std::int64_t>(run);
}

std::uint16_t NbtReader::read_u16() {
  unsigned char b[2];
  read_exact(reinterpret_cast<char *>(b), 2);
  // Numbers are stored big-endian: the bytes 1 and 2 give 258.
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t NbtReader::read_u32() {
  unsigned char b[4];
  read_exact(reinterpret_cast<char *>(b), 4);
  // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

std::uint64_t NbtReader::read_u64() {
  // Read in a statement of its own because the operands of | have no fixed order of evaluation,
  // and the high half comes first.
  const std::uint64_t high = read_u32();
  return (high << 32) | read_u32();
}

NbtTag NbtReader::read_tag() {
  char b = 0;
  // The byte straight from the buffer when it holds one: a document of many
  // small values (a list of empty compounds) is mostly tag bytes.
  if (!from_memory_ && buffer_pos_ < buffer_len_ && consumed_ < limits_.max_bytes) {
    b = buffer_[buffer_pos_++];
    ++consumed_;
  } else {
    read_exact(&b, 1);
  }
  const auto value = static_cast<unsigned char>(b);
  // The check relies on long_array having the highest value of the tags.
  if (value > static_cast<unsigned char>(NbtTag::long_array)) {
    nbt_fail(fmt::format("unknown tag type {}", value));
  }
  return static_cast<NbtTag>(value);
}

std::int64_t NbtReader::read_length(std::string_view what) {
  // The length is signed on disk: four bytes of 0xFF read as -1 and are refused.
  const auto length = static_cast<std::int32_t>(read_u32());
  if (length < 0) {
    nbt_fail(fmt::format("{} has a negative length {}", what, length));
  }
  if (length > limits_.max_elements) {
    nbt_fail(
        fmt::format("{} of {} elements is longer than {}", what, length, limits_.max_elements));
  }
  return length;
}

void NbtReader::enter() {
  // Lists and compounds share one count. With a limit of 2, the third container open at once is
  // refused, which also bounds the recursion of skip().
  if (depth_ >= limits_.max_depth) {
    nbt_fail(fmt::format("nesting deeper than {} levels", limits_.max_depth));
  }
  ++depth_;
}

NbtReader::Named NbtReader::read_root() {
  Named root;
  root.tag = read_tag();
  if (root.tag == NbtTag::end) {
    nbt_fail("the document has no root tag");
  }
  // The reader now stands at the root's payload, which the caller reads or skips according to the
  // tag.
  root.name = read_string();
  return root;
}

void NbtReader::read_compound(
    const std::function<void(NbtTag tag, const std::string &name)> &entry) {
  enter();
  for (;;) {
    const NbtTag tag = read_tag();
    // End is a bare tag byte with no name after it, so it has to be tested before the name is
    // read.
    if (tag == NbtTag::end) {
      break;
    }
    const std::string name = read_string();
    entry(tag, name);
  }
  leave();
}

void NbtReader::read_list(const std::function<void(NbtTag element, std::int64_t count)> &elements) {
  const NbtTag element = read_tag();
  const std::int64_t count = read_length("a List");
  enter();
  // The callback has to consume count payloads of this element type; they carry no tags or names
  // of their own.
  elements(element, count);
  leave();
}

std::int8_t NbtReader::read_byte() {
  char b = 0;
  read_exact(&b, 1);
  return static_cast<std::int8_t>(b);
}

std::int16_t NbtReader::read_short() { return static_cast<std::int16_t>(read_u16()); }
std::int32_t NbtReader::read_int() { return static_cast<std::int32_t>(read_u32()); }
std::int64_t NbtReader::read_long() { return static_cast<std::int64_t>(read_u64()); }

std::string NbtReader::read_string() {
  // Sixteen bits bound the allocation below to 65535 bytes, whatever the document claims. The
  // length counts encoded bytes, not characters.
  const std::uint16_t length = read_u16();
  std::string bytes(length, '\0');
  read_exact(bytes.data(), length);
  std::optional<std::string> text = decode_modified_utf8(bytes);
  if (!text) {
    nbt_fail("a string is not valid modified UTF-8");
  }
  return std::move(*text);
}

std::int64_t NbtReader::read_integer(NbtTag tag) {
  // Each width is sign-extended to 64 bits, so a Byte of 0xFF gives -1. The tag must be the one
  // already read for this value.
  switch (tag) {
  case NbtTag::byte:
    return read_byte();
  case NbtTag::short_:
    return read_short();
  case NbtTag::int_:
    return read_int();
  case NbtTag::long_:
    return read_long();
  default:
    nbt_fail(fmt::format("expected an integer, found {}", nbt_tag_name(tag)));
  }
}

void NbtReader::skip(NbtTag tag) {
  switch (tag) {
  case NbtTag::end:
    return;
  case NbtTag::byte:
    discard(1);
    return;
  case NbtTag::short_:
    discard(2);
    return;
  case NbtTag::int_:
  case NbtTag::float_:
    discard(4);
    return;
  case NbtTag::long_:
  case NbtTag::double_:
    discard(8);
    return;
  case NbtTag::byte_array:
    discard(static_cast<std::uint64_t>(read_length("a ByteArray")));
    return;
  case NbtTag::int_array:
    // A length is below 2^31, so multiplying it in 64 bits cannot overflow.
    discard(static_cast<std::uint64_t>(read_length("an IntArray")) * 4);
    return;
  case NbtTag::long_array:
    discard(static_cast<std::uint64_t>(read_length("a LongArray")) * 8);
    return;
  case NbtTag::string:
    // The text is passed over undecoded, so bad encoding in a skipped string raises no error.
    discard(read_u16());
    return;
  case NbtTag::list: {
    const NbtTag element = read_tag();
    const std::int64_t length = read_length("a List");
    if (element == NbtTag::end) {
      return; // elements of type End have no payload: nothing to walk
    }
    enter();
    // The index moves in two ways: by a whole run of empty compounds, and by one for each element
    // walked. The test after a run stops the loop from skipping an element past the end.
    for (std::int64_t i = 0; i < length;) {
      if (element == NbtTag::compound) {
        i += skip_empty_compounds(length - i);
        if (i == length) {
          break;
        }
      }
      skip(element);
      ++i;
    }
    leave();
    return;
  }
  case NbtTag::compound:
    // Walked without the names' text: a skipped compound costs its bytes only.
    enter();
    for (NbtTag member = read_tag(); member != NbtTag::end; member = read_tag()) {
      // The name's length and bytes go first, leaving the reader at the member's payload.
      discard(read_u16());
      skip(member);
    }
    leave();
    return;
  }
}

std::optional<std::string> decode_modified_utf8(std::string_view bytes) {
  std::string out;
  // Ordinary UTF-8 never needs more room than this form: NUL shrinks from two bytes to one, and a
  // surrogate pair from six to four.
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  auto continuation = [&](std::size_t at) {
    return at < bytes.size() && (byte(at) & 0xC0) == 0x80;
  };
  // One UTF-16 code unit at `i`, or none.
  auto unit = [&](std::uint32_t &value, std::size_t &length) {
    const unsigned char lead = byte(i);
    // A raw zero byte matches none of the forms and is refused; NUL has to arrive as C0 80.
    if (lead < 0x80 && lead != 0) {
      value = lead;
      length = 1;
      return true;
    }
    if ((lead & 0xE0) == 0xC0 && continuation(i + 1)) {
      value = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      length = 2;
      // Apart from that NUL, overlong forms are refused: C1 81 would give 0x41, which fits in one
      // byte.
      return value == 0 || value >= 0x80;
    }
    if ((lead & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      value = ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      length = 3;
      // Smaller values belong in a shorter form. Four-byte leads match no branch, as characters
      // above U+FFFF come as two surrogates.
      return value >= 0x800;
    }
    return false;
  };
  while (i < bytes.size()) {
    std::uint32_t first = 0;
    std::size_t length = 0;
    if (!unit(first, length)) {
      return std::nullopt;
    }
    i += length;
    if (first >= 0xD800 && first <= 0xDBFF) {
      std::uint32_t second = 0;
      // A high surrogate must be followed at once by a low one. ED A0 BD ED B8 80 gives D83D and
      // DE00, which combine to U+1F600.
      if (i >= bytes.size() || !unit(second, length) || second < 0xDC00 || second > 0xDFFF) {
        return std::nullopt;
      }
      i += length;
      append_utf8(out,
                  static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    } else if (first >= 0xDC00 && first <= 0xDFFF) {
      // A low surrogate with no high one before it stands for no character.
      return std::nullopt;
    } else {
      append_utf8(out, static_cast<char32_t>(first));
    }
  }
  return out;
}

struct GzipFile::Impl {
  UniqueFd fd;
  z_stream stream{};
  bool open = false;
  bool ended = false;
  // Both counts are of compressed bytes in the file; the size of the decompressed data is not
  // limited here.
  std::uint64_t max_file_bytes = 0;
  std::uint64_t file_bytes = 0; // read from the file so far
  std::unique_ptr<unsigned char[]> input{new unsigned char[chunk_size]};
};

GzipFile::GzipFile(const std::filesystem::path &path, std::uint64_t max_file_bytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->max_file_bytes = max_file_bytes;
  // Non-blocking, so a FIFO put in the file's place cannot hang the open.
  impl_->fd = open_nofollow(path, O_RDONLY | O_NONBLOCK);
  with_context(fmt::format("opening {}", path.string()), [&] {
    struct stat st {};
    // Asked of the open descriptor, not the path, so the file checked is the one that will be
    // read.
    if (::fstat(impl_->fd.get(), &st) != 0) {
      throw_errno();
    }
    if (!S_ISREG(st.st_mode)) {
      fail("not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_file_bytes) {
      throw NbtError(fmt::format("larger than {} bytes", max_file_bytes));
    }
  });
  // 16 + window bits: a gzip header is required, a raw or zlib stream refused.
  if (inflateInit2(&impl_->stream, 16 + MAX_WBITS) != Z_OK) {
    fail("starting gzip decompression");
  }
  impl_->open = true;
}

GzipFile::~GzipFile() {
  if (impl_ && impl_->open) {
    inflateEnd(&impl_->stream);
  }
}

std::size_t GzipFile::read(char *buffer, std::size_t capacity) {
  Impl &z = *impl_;
  // A result of 0 for a non-zero capacity means the end of the data; a damaged or cut-off stream
  // throws instead.
  if (z.ended || capacity == 0) {
    return 0;
  }
  z.stream.next_out = reinterpret_cast<unsigned char *>(buffer);
  // The cap also keeps the size within zlib's narrower integer type, so one call returns at most
  // chunk_size bytes.
  z.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, chunk_size));
  while (z.stream.avail_out > 0) {
    // Input left over from an earlier call is used up before the file is read again.
    if (z.stream.avail_in == 0) {
      const std::size_t got = read_some(z.fd.get(), z.input.get(), chunk_size);
      if (got == 0) {
        throw NbtError("the gzip stream is truncated");
      }
      z.file_bytes += got;
      // Counted again here because the file may have grown since its size was checked on opening.
      if (z.file_bytes > z.max_file_bytes) {
        throw NbtError(fmt::format("larger than {} bytes", z.max_file_bytes));
      }
      z.stream.next_in = z.input.get();
      z.stream.avail_in = static_cast<uInt>(got);
    }
    const int status = inflate(&z.stream, Z_NO_FLUSH);
    // zlib reports the end only after checking the trailer's checksum and length, so data returned
    // by earlier calls was not yet verified.
    if (status == Z_STREAM_END) {
      z.ended = true; // what follows the first member is not read
      break;
    }
    // Z_BUF_ERROR only means that no progress was possible; the loop goes on and fetches more
    // input.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      throw NbtError(fmt::format("not a valid gzip stream ({})",
                                 z.stream.msg ? z.stream.msg : zError(status)));
    }
  }
  return static_cast<std::size_t>(reinterpret_cast<char *>(z.stream.next_out) - buffer);
}

} // namespace tolva::core

/*
 * Lists the entries of a ZIP archive and hands out their bytes under one shared limit. The
 * ZipReader constructor opens the file, fills the entry list, corrects names and builds the name
 * index. Reading, streaming and extracting all go through open_entry and pull pieces from a
 * ZipEntryStream, which takes them from libzip or, for zstd, through libzstd. Each piece handed
 * out is charged to the reader's byte count, so streams hold a pointer to the reader's Impl. An
 * entry's size and checksum are confirmed only at its end, so callers must read until 0.
 */
#include "core/zip.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace tolva::core {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

std::string libzip_message(int code) {
  zip_error_t error;
  ::zip_error_init_with_code(&error, code);
  // Copied before zip_error_fini, which may free the text along with the error.
  std::string message = ::zip_error_strerror(&error);
  ::zip_error_fini(&error);
  return message;
}

struct ZipCloser {
  // The archive is only read, so it is discarded; zip_close could fail and leave the handle open.
  void operator()(zip_t *archive) const { ::zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t *file) const { ::zip_fclose(file); }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

struct DStreamFree {
  void operator()(ZSTD_DStream *stream) const { ::ZSTD_freeDStream(stream); }
};

// An entry's name as a message shows it: a NUL it holds would end the text.
std::string shown_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

std::string entry_context(std::string_view entry, const std::filesystem::path &archive) {
  return fmt::format("reading {} in {}", shown_name(entry), archive.string());
}

[[noreturn]] void missing_entry(std::string_view entry, const std::filesystem::path &archive) {
  try {
    // Thrown and caught at once because throw_with_nested attaches the exception being handled as
    // the cause.
    throw Error(libzip_message(ZIP_ER_NOENT));
  } catch (...) {
    std::throw_with_nested(Error(entry_context(entry, archive)));
  }
}

// Little-endian number of up to 8 bytes, built from the last byte down: the bytes 34 12 (hex) give
// 0x12, then 0x1234. The caller must have checked that at + width lies within bytes.
std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Returns exactly `size` bytes, or an empty string on an error or an early end of file, so callers
// compare the length. pread leaves the file offset alone, which matters because this descriptor
// shares its offset with the one libzip reads from.
std::string read_span(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return {};
    }
    done += static_cast<std::size_t>(got);
  }
  return out;
}

// The central directory's own bytes, or nothing when it cannot be found the
// simple way (libzip has opened the archive, so its view stands then).
std::optional<std::string> central_directory(int fd, std::uint64_t file_size,
                                             std::uint64_t &count) {
  constexpr std::uint64_t eocd_size = 22;
  if (file_size < eocd_size) {
    return std::nullopt;
  }
  // The end record is 22 bytes plus a comment of at most 65535, so it must start within the last
  // 65557 bytes. A shorter file is searched whole.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, eocd_size + 0xffff);
  const std::string tail = read_span(fd, file_size - tail_size, tail_size);
  const std::size_t at = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (at == std::string::npos || at + eocd_size > tail.size()) {
    return std::nullopt;
  }
  count = le(tail, at + 10, 2);
  std::uint64_t size = le(tail, at + 12, 4);
  std::uint64_t offset = le(tail, at + 16, 4);
  // A field filled with ones says that the real value is in the ZIP64 record. Its locator is the
  // 20 bytes just before the end record, and it gives the position of that record.
  if (count == 0xffff || size == 0xffffffff || offset == 0xffffffff) {
    const std::uint64_t eocd_offset = file_size - tail_size + at;
    if (eocd_offset < 20) {
      return std::nullopt;
    }
    const std::string locator = read_span(fd, eocd_offset - 20, 20);
    if (locator.size() != 20 || le(locator, 0, 4) != 0x07064b50) {
      return std::nullopt;
    }
    // The position comes from the archive unchecked; one past the end of the file makes read_span
    // return nothing, and the length test refuses it.
    const std::string record = read_span(fd, le(locator, 8, 8), 56);
    if (record.size() != 56 || le(record, 0, 4) != 0x06064b50) {
      return std::nullopt;
    }
    count = le(record, 32, 8);
    size = le(record, 40, 8);
    offset = le(record, 48, 8);
  }
  // Compared by subtraction because offset + size could wrap. In a file of 1000 bytes, offset 900
  // with size 200 is refused, as 200 > 100. This also keeps the buffer that read_span allocates no
  // larger than the file.
  if (offset > file_size || size > file_size - offset) {
    return std::nullopt;
  }
  std::string bytes = read_span(fd, offset, size);
  if (bytes.size() != size) {
    return std::nullopt;
  }
  return bytes;
}

// libzip turns a NUL inside a stored name into a space, which would let a
// name that the rules refuse pass as another. The names are taken again from
// the central directory's raw bytes wherever they hold a NUL.
void restore_raw_names(int fd, std::vector<ZipEntryInfo> &entries) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return;
  }
  std::uint64_t count = 0;
  const auto directory = central_directory(fd, static_cast<std::uint64_t>(info.st_size), count);
  // Names are matched to entries by position alone, so with a different count none is touched.
  if (!directory || count != entries.size()) {
    return;
  }
  const std::string &bytes = *directory;
  std::size_t at = 0;
  for (ZipEntryInfo &entry : entries) {
    if (at + 46 > bytes.size() || le(bytes, at, 4) != 0x02014b50) {
      return;
    }
    const std::size_t name_size = le(bytes, at + 28, 2);
    // Name, extra field and comment follow the 46 fixed bytes. With lengths 5, 4 and 0 the rest is
    // 9, and the next header starts 55 bytes further on.
    const std::size_t rest = name_size + le(bytes, at + 30, 2) + le(bytes, at + 32, 2);
    if (at + 46 + rest > bytes.size()) {
      return;
    }
    const std::string_view raw(bytes.data() + at + 46, name_size);
    // An equal length is required because libzip may have converted the name to another encoding;
    // swapping a NUL for a space keeps the length.
    if (raw.find('\0') != std::string_view::npos && raw.size() == entry.name.size()) {
      entry.name = std::string(raw);
    }
    at += 46 + rest;
  }
}

} // namespace

// ---------------------------------------------------------------- reader

struct ZipReader::Impl {
  std::filesystem::path path;
  ExtractLimits limits;
  ZipHandle archive;
  std::vector<ZipEntryInfo> entries;
  std::map<std::string, std::size_t, std::less<>> by_name;
  std::uint64_t bytes_read = 0;

  // Refuses before adding, so bytes_read never passes the limit: with a limit of 100 and 90 read,
  // 20 more fail because only 10 are left. The min keeps the subtraction from wrapping below zero.
  void charge(std::uint64_t bytes) {
    if (bytes > limits.max_total_bytes - std::min(bytes_read, limits.max_total_bytes)) {
      fail("the archive expands to more than {} bytes", limits.max_total_bytes);
    }
    bytes_read += bytes;
  }
};

struct ZipEntryStream::Impl {
  // Not owned. Moving the ZipReader leaves its Impl where it is, so this pointer stays valid until
  // that Impl is destroyed.
  ZipReader::Impl *reader = nullptr;
  ZipEntryInfo info;
  ZipFileHandle file;
  bool done = false;
  std::uint64_t produced = 0;
  uLong crc = crc32(0L, Z_NULL, 0);

  // zstd entries only: the raw bytes from libzip go through libzstd.
  std::unique_ptr<ZSTD_DStream, DStreamFree> zstd;
  std::vector<char> input;
  // What is left of `input` between calls: one compressed chunk can yield more output than a
  // caller's buffer takes.
  ZSTD_inBuffer in{nullptr, 0, 0};
  bool input_end = false;
  // Starts at 1 so that an entry without any compressed bytes counts as cut off, not as a finished
  // frame.
  std::size_t last_hint = 1; // ZSTD_decompressStream's answer; 0 once a frame is complete

  std::size_t read_plain(char *buffer, std::size_t size) {
    zip_int64_t got = ::zip_fread(file.get(), buffer, size);
    if (got < 0) {
      throw Error(::zip_file_strerror(file.get()));
    }
    return static_cast<std::size_t>(got);
  }

  std::size_t read_zstd(char *buffer, std::size_t size) {
    ZSTD_outBuffer out{buffer, size, 0};
    // libzstd may consume input without giving output, for instance a frame header. Returning 0
    // then would look like the end of the entry, so the loop goes on until there is output, the
    // end or an error.
    while (out.pos == 0) {
      if (in.pos == in.size && !input_end) {
        zip_int64_t got = ::zip_fread(file.get(), input.data(), input.size());
        if (got < 0) {
          throw Error(::zip_file_strerror(file.get()));
        }
        in = ZSTD_inBuffer{input.data(), static_cast<std::size_t>(got), 0};
        input_end = got == 0;
      }
      // The end needs all three: the chunk used up, libzip out of data and the last frame
      // complete. A complete frame with input left goes on to the next frame.
      if (in.pos == in.size && input_end && last_hint == 0) {
        return 0;
      }
      std::size_t hint = ::ZSTD_decompressStream(zstd.get(), &out, &in);
      if (::ZSTD_isError(hint)) {
        fail("zstd: {}", ::ZSTD_getErrorName(hint));
      }
      last_hint = hint;
      if (out.pos == 0 && in.pos == in.size && input_end && hint != 0) {
        fail("zstd: the compressed data ends inside a frame");
      }
    }
    return out.pos;
  }

  // With a recorded size of 70000 and a buffer of 65536, full reads return 65536 and then 4464;
  // the third call finds nothing remaining, probes for one more byte and finishes. `produced`
  // cannot pass info.size, because each request is cut to what remains.
  std::size_t read(char *buffer, std::size_t size) {
    if (done || size == 0) {
      return 0;
    }
    // Never more than the recorded size is asked for; once it is reached,
    // one more byte says whether the entry ends there. An entry that
    // inflates beyond its size fails at that byte instead of filling a disk.
    const std::uint64_t remaining = info.size - produced;
    if (remaining == 0) {
      char probe = 0;
      if ((zstd ? read_zstd(&probe, 1) : read_plain(&probe, 1)) != 0) {
        // The archive's bytes break its own record: damaged, not a fault.
        throw Damaged(shown_name(info.name), "size",
                      fmt::format("{} is larger than its recorded size", shown_name(info.name)));
      }
      finish();
      return 0;
    }
    if (size > remaining) {
      size = static_cast<std::size_t>(remaining);
    }
    std::size_t got = zstd ? read_zstd(buffer, size) : read_plain(buffer, size);
    if (got == 0) {
      // Bytes are still owed here, so finish reports the entry as too short instead of letting it
      // end quietly.
      finish();
      return 0;
    }
    produced += got;
    reader->charge(got);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer), static_cast<uInt>(got));
    return got;
  }

  // libzip verifies the checksum of what it decompresses itself; the zstd
  // path is ours to check. The size is checked for every method.
  void finish() {
    done = true;
    if (produced != info.size) {
      fail("the entry holds {} bytes, not its declared {}", produced, info.size);
    }
    if (zstd && static_cast<std::uint32_t>(crc) != info.crc) {
      fail("CRC error");
    }
  }
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, because unique_ptr needs the whole type to delete it.
ZipEntryStream::ZipEntryStream(ZipEntryStream &&) noexcept = default;
ZipEntryStream &ZipEntryStream::operator=(ZipEntryStream &&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

std::size_t ZipEntryStream::read(char *buffer, std::size_t size) {
  return with_context(entry_context(impl_->info.name, impl_->reader->path),
                      [&] { return impl_->read(buffer, size); });
}

const ZipEntryInfo &ZipEntryStream::info() const { return impl_->info; }

ZipReader::ZipReader(const std::filesystem::path &path, ExtractLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->limits = limits;
  with_context(fmt::format("opening {}", path.string()), [&] {
    // Opened here, never waiting: a named pipe in place of an archive must
    // not hold the reader. libzip then reads this very file.
    UniqueFd fd = [&] {
      try {
        return open_regular_file(path);
      } catch (const OsError &e) {
        if (e.code() == std::errc::no_such_file_or_directory) {
          throw Error(libzip_message(ZIP_ER_NOENT));
        }
        throw;
      }
    }();
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is taken out.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw_errno();
    }
    // A second handle on the same file, for the raw names below.
    UniqueFd raw(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!raw) {
      throw_errno();
    }
    std::FILE *file = ::fdopen(fd.get(), "rb");
    if (file == nullptr) {
      throw_errno();
    }
    // fdopen takes the descriptor over only when it succeeds; released any earlier, it would leak
    // on failure.
    fd.release();
    zip_error_t error;
    ::zip_error_init(&error);
    zip_source_t *source = ::zip_source_filep_create(file, 0, -1, &error);
    if (source == nullptr) {
      std::fclose(file);
    }
    // Ownership moves on only with success: a failed source leaves the FILE to be closed here, and
    // a failed open leaves the source, whose release closes the FILE with it.
    zip_t *archive = source ? ::zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (archive == nullptr) {
      if (source != nullptr) {
        ::zip_source_free(source);
      }
      std::string message = ::zip_error_strerror(&error);
      ::zip_error_fini(&error);
      throw Error(message);
    }
    ::zip_error_fini(&error);
    impl_->archive.reset(archive);
    zip_int64_t count = ::zip_get_num_entries(archive, 0);
    // A negative count would become a huge reserve once cast; as 0 it gives an empty list, since
    // the loop does not run either.
    impl_->entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      ::zip_stat_init(&st);
      if (::zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
        throw Error(::zip_strerror(archive));
      }
      ZipEntryInfo info;
      info.index = static_cast<std::uint64_t>(i);
      // Only fields whose bit is set in st.valid hold a value. A missing size becomes 0, so such
      // an entry is refused as damaged at its first byte.
      info.name = (st.valid & ZIP_STAT_NAME) ? st.name : "";
      info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
      info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
      info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? static_cast<std::uint16_t>(st.comp_method)
                                                      : zip_method_stored;
      info.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
      info.encrypted =
          (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      if (::zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys,
                                             &attributes) == 0) {
        info.external_attributes = attributes;
      }
      impl_->entries.push_back(std::move(info));
    }
    // Must come before by_name is filled, so that lookups use the restored names, and while
    // entries are still in directory order.
    restore_raw_names(raw.get(), impl_->entries);
    std::uint64_t declared = 0;
    for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
      const ZipEntryInfo &info = impl_->entries[i];
      // The first of two entries with one name wins, as libzip's lookup does.
      impl_->by_name.try_emplace(info.name, i);
      // Stays at the maximum instead of wrapping, since a wrapped sum would give a far too small
      // budget.
      declared = info.size > std::numeric_limits<std::uint64_t>::max() - declared
                     ? std::numeric_limits<std::uint64_t>::max()
                     : declared + info.size;
    }
    if (impl_->limits.within_recorded_total) {
      // Can only lower the limit. Entries of 30 and 50 bytes give a budget of 80: once the larger
      // is read, 30 are left and opening it again is refused.
      impl_->limits.max_total_bytes = std::min(impl_->limits.max_total_bytes, declared);
    }
  });
}

ZipReader::ZipReader(ZipReader &&) noexcept = default;
ZipReader &ZipReader::operator=(ZipReader &&) noexcept = default;
ZipReader::~ZipReader() = default;

const std::filesystem::path &ZipReader::path() const { return impl_->path; }
const std::vector<ZipEntryInfo> &ZipReader::entries() const { return impl_->entries; }
std::uint64_t ZipReader::bytes_read() const { return impl_->bytes_read; }

std::optional<ZipEntryInfo> ZipReader::find(std::string_view name) const {
  auto it = impl_->by_name.find(name);
  if (it == impl_->by_name.end()) {
    return std::nullopt;
  }
  return impl_->entries[it->second];
}

bool ZipReader::contains(std::string_view name) const { return impl_->by_name.contains(name); }

ZipEntryStream ZipReader::open_entry(std::string_view name) {
  auto entry = find(name);
  if (!entry) {
    missing_entry(name, impl_->path);
  }
  return open_entry(*entry);
}

// Index, size, method and encryption are taken from `entry` as given, so it must come from this
// reader's own list. The size check refuses early what cannot fit; the budget itself is charged
// only as bytes are read.
ZipEntryStream ZipReader::open_entry(const ZipEntryInfo &entry) {
  return with_context(entry_context(entry.name, impl_->path), [&] {
    if (entry.size > impl_->limits.max_total_bytes -
                         std::min(impl_->bytes_read, impl_->limits.max_total_bytes)) {
      fail("the archive expands to more than {} bytes", impl_->limits.max_total_bytes);
    }
    auto stream = std::make_unique<ZipEntryStream::Impl>();
    stream->reader = impl_.get();
    stream->info = entry;
    zip_flags_t flags = 0;
    if (entry.method == zip_method_zstd) {
      if (entry.encrypted) {
        fail("encrypted zstd entries are not supported");
      }
      // libzip hands over the stored bytes as they are, without checking their checksum. Whether
      // `zstd` is set then decides in the stream between read_zstd and read_plain.
      flags = ZIP_FL_COMPRESSED;
      stream->zstd.reset(::ZSTD_createDStream());
      if (!stream->zstd) {
        fail("zstd: out of memory");
      }
      stream->input.resize(::ZSTD_DStreamInSize());
    }
    zip_file_t *file = ::zip_fopen_index(impl_->archive.get(), entry.index, flags);
    if (file == nullptr) {
      throw Error(::zip_strerror(impl_->archive.get()));
    }
    stream->file.reset(file);
    return ZipEntryStream(std::move(stream));
  });
}

// The view points into a buffer that the next round overwrites, so `sink` must copy what it keeps.
// The checksum is confirmed after the last chunk, so the data counts as good only once this
// returns.
void ZipReader::stream(std::string_view name, const std::function<void(std::string_view)> &sink) {
  auto entry = open_entry(name);
  std::vector<char> buffer(chunk_size);
  while (std::size_t got = entry.read(buffer.data(), buffer.size())) {
    sink(std::string_view(buffer.data(), got));
  }
}

std::string ZipReader::read(std::string_view name) {
  auto entry = find(name);
  if (!entry) {
    missing_entry(name, impl_->path);
  }
  return read(*entry);
}

// An entry recorded at 100 MiB reserves 16 MiB and grows as bytes really arrive.
std::string ZipReader::read(const ZipEntryInfo &entry) {
  auto stream = open_entry(entry);
  std::string out;
  // The declared size is only a hint: a hostile archive may lie about it.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 16u << 20)));
  std::vector<char> buffer(chunk_size);
  while (std::size_t got = stream.read(buffer.data(), buffer.size())) {
    out.append(buffer.data(), got);
  }
  return out;
}

std::string ZipReader::read_small(std::string_view name, std::uint64_t cap) {
  auto entry = find(name);
  if (!entry) {
    missing_entry(name, impl_->path);
  }
  // Checking the recorded size is enough, because a stream never yields more than that. An entry
  // of exactly `cap` bytes is read.
  if (entry->size > cap) {
    with_context(entry_context(entry->name, impl_->path),
                 [&] { fail("{} is larger than {} bytes", shown_name(entry->name), cap); });
  }
  return read(*entry);
}

void write_entry(ZipEntryStream &entry, UniqueFd out, const std::filesystem::path &target) {
  try {
    std::vector<char> buffer(chunk_size);
    while (std::size_t got = entry.read(buffer.data(), buffer.size())) {
      // The bare OS error stays the cause: a full disk must stay recognisable.
      write_all(out.get(), std::string_view(buffer.data(), got));
    }
    // Inside the try, so an error reported only on closing removes the file too.
    out.close_checked();
  } catch (...) {
    out.reset();
    ::unlink(target.c_str());
    throw;
  }
}

void replace_with_entry(ZipEntryStream &entry, const std::filesystem::path &target,
                        const ReplaceOptions &options) {
  // The last read, which checks size and checksum, runs inside the callback, so a bad entry throws
  // before replace_file gets control back.
  replace_file(
      target,
      [&](int fd) {
        std::vector<char> buffer(chunk_size);
        while (std::size_t got = entry.read(buffer.data(), buffer.size())) {
          write_all(fd, std::string_view(buffer.data(), got));
        }
      },
      options);
}

void ZipReader::extract_to_file(std::string_view name, const std::filesystem::path &target) {
  // Opened before the target, so a missing or refused entry does not truncate a file already
  // there.
  auto entry = open_entry(name);
  with_context(fmt::format("writing {}", target.string()), [&] {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) {
      throw_errno();
    }
    write_entry(entry, std::move(fd), target);
  });
}

// Names are checked one by one, so entries before a refused one are already on disk and stay
// there. Files are looked up by name: of two entries with the same name, the first is written both
// times and charged twice.
void ZipReader::extract_all(const std::filesystem::path &destination) {
  for (const auto &entry : impl_->entries) {
    const auto found = safe_entry_path(destination, entry.name);
    const std::filesystem::path target = with_context(entry_context(entry.name, impl_->path), [&] {
      if (!found) {
        fail("the entry name leaves the destination folder");
      }
      return *found;
    });
    // An archive need not list its folders: "mods/a.jar" creates "mods" first, while "config/"
    // creates the folder itself.
    const std::filesystem::path folder = entry.is_directory() ? target : target.parent_path();
    with_context(fmt::format("creating {}", folder.string()),
                 [&] { std::filesystem::create_directories(folder); });
    if (!entry.is_directory()) {
      extract_to_file(entry.name, target);
    }
  }
}

std::optional<std::filesystem::path> safe_entry_path(const std::filesystem::path &root,
                                                     std::string_view entry_name) {
  // Strict: an archive that names a place outside, or no place at all, is
  // refused rather than reread. A drive prefix means nothing here but would
  // elsewhere.
  static constexpr PathPolicy archive_entry{
      .parent = PathPolicy::Parent::refuse,
      .root = PathPolicy::Root::refuse,
      .drive = PathPolicy::Drive::refuse,
      .backslash = PathPolicy::Backslash::refuse,
      .dot = PathPolicy::Segment::drop,
      .empty_segment = PathPolicy::Segment::drop,
      .empty = PathPolicy::Empty::refuse,
      .links = PathPolicy::Links::follow,
  };
  // System calls end a path at a NUL, so "a.jar\0.txt" would be created as "a.jar". This test
  // relies on restore_raw_names, since libzip's own copy has a space there.
  if (entry_name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return try_confine(root, entry_name, archive_entry);
}

} // namespace tolva::core

/*
 * Builds zip archives through libzip, with a detour for zstd. Content added from memory is kept in
 * a list the writer owns, because libzip accepts sources first and reads them only during close().
 * A zstd entry goes in as a finished frame marked stored, while a map remembers the original
 * checksum and size under its name. close() lets libzip write the file, gives up the handle, and
 * then reopens the file to correct the headers of the names in that map. Once the handle is gone,
 * further calls fail.
 */
#include "support/zip_writer.hpp"

#include "core/error.hpp"
#include "core/zip.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

namespace tolva::test {

namespace {

std::string libzip_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

struct ZipCloser {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// libzip of this generation cannot write zstd entries. The writer stores the
// zstd frame as a stored entry and then rewrites both headers of that entry:
// method 93, the checksum and size of the original bytes.
struct ZstdPatch {
  std::uint32_t crc;
  std::uint32_t size;
};

// Reads a little-endian value: the bytes 50 4b give 0x4b50. The casts to unsigned char keep bytes
// from 0x80 up from being sign-extended, and at() throws past the end, so a truncated archive ends
// in an exception.
std::uint16_t get16(const std::string &b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                    static_cast<unsigned char>(b.at(at + 1)) << 8);
}
std::uint32_t get32(const std::string &b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) | static_cast<std::uint32_t>(get16(b, at + 2))
                                                        << 16;
}
void put16(std::string &b, std::size_t at, std::uint16_t v) {
  b.at(at) = static_cast<char>(v & 0xff);
  b.at(at + 1) = static_cast<char>(v >> 8);
}
void put32(std::string &b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Walks the central directory and corrects, in memory, both headers of each entry named in
// `patches`; the file is rewritten only when all were found. Fields keep their width, so no offset
// moves, and the compressed size stays, since the stored bytes already are the zstd frame.
void patch_zstd_entries(const std::filesystem::path &path,
                        const std::map<std::string, ZstdPatch> &patches) {
  std::string bytes;
  {
    // The inner scope closes this stream before the same path is opened for truncation below.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      fail("cannot read the archive back");
    }
  }
  if (bytes.size() < 22) {
    fail("the archive is too short");
  }
  std::size_t eocd = std::string::npos;
  // The end record is 22 bytes plus a comment of at most 65535, so the search runs backwards from
  // size - 22 and gives up beyond that range. The test for 0 must come before --at, which would
  // wrap around.
  for (std::size_t at = bytes.size() - 22;; --at) {
    if (get32(bytes, at) == 0x06054b50) {
      eocd = at;
      break;
    }
    if (at == 0 || bytes.size() - at > 22 + 0xffff) {
      break;
    }
  }
  if (eocd == std::string::npos) {
    fail("no end of central directory");
  }
  std::size_t count = get16(bytes, eocd + 10);
  std::size_t at = get32(bytes, eocd + 16);
  std::size_t patched = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (get32(bytes, at) != 0x02014b50) {
      fail("broken central directory");
    }
    std::size_t name_len = get16(bytes, at + 28);
    std::size_t extra_len = get16(bytes, at + 30);
    std::size_t comment_len = get16(bytes, at + 32);
    std::string name = bytes.substr(at + 46, name_len);
    auto it = patches.find(name);
    if (it != patches.end()) {
      std::size_t local = get32(bytes, at + 42);
      // Flag bit 3 means that checksum and sizes follow the data in a separate descriptor;
      // correcting the header alone would not be enough, so such an entry is refused.
      if (get32(bytes, local) != 0x04034b50 || (get16(bytes, local + 6) & 0x8) != 0) {
        fail("unexpected local header for {}", name);
      }
      // Version needed to extract: 6.3, the first that knows zstd.
      put16(bytes, at + 6, 63);
      put16(bytes, at + 10, core::zip_method_zstd);
      put32(bytes, at + 16, it->second.crc);
      put32(bytes, at + 24, it->second.size);
      put16(bytes, local + 4, 63);
      put16(bytes, local + 8, core::zip_method_zstd);
      put32(bytes, local + 14, it->second.crc);
      put32(bytes, local + 22, it->second.size);
      ++patched;
    }
    at += 46 + name_len + extra_len + comment_len;
  }
  if (patched != patches.size()) {
    fail("{} zstd entries were not found again", patches.size() - patched);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    fail("cannot rewrite the archive");
  }
}

std::string read_whole_file(const std::filesystem::path &path) {
  return with_context(fmt::format("reading {}", path.string()), [&] {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      throw_errno();
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) {
      throw_errno();
    }
    return bytes;
  });
}

} // namespace

struct ZipWriter::Impl {
  std::filesystem::path path;
  ZipHandle archive;
  // libzip reads the buffers only when the archive is closed.
  std::list<std::string> buffers;
  std::map<std::string, ZstdPatch> zstd_entries;

  // Enters a source under a name, replacing an entry that already has it. libzip takes over the
  // source only when zip_file_add succeeds, hence the free on that one failure; after it, the
  // source belongs to the archive.
  void add_source(std::string_view name, zip_source_t *source, ZipCompression compression) {
    if (source == nullptr) {
      throw Error(zip_strerror(archive.get()));
    }
    std::string entry(name);
    zip_int64_t index =
        zip_file_add(archive.get(), entry.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw Error(zip_strerror(archive.get()));
    }
    auto at = static_cast<zip_uint64_t>(index);
    zip_int32_t method = compression == ZipCompression::deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive.get(), at, method, 0) != 0) {
      throw Error(zip_strerror(archive.get()));
    }
    // A fixed time keeps archives built from the same input byte-identical.
    if (zip_file_set_mtime(archive.get(), at, 1577836800, 0) != 0) {
      throw Error(zip_strerror(archive.get()));
    }
  }
};

ZipWriter::ZipWriter(const std::filesystem::path &path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  with_context(fmt::format("creating {}", path.string()), [&] {
    int code = 0;
    zip_t *archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
      throw Error(libzip_message(code));
    }
    impl_->archive.reset(archive);
  });
}

ZipWriter::ZipWriter(ZipWriter &&) noexcept = default;
ZipWriter &ZipWriter::operator=(ZipWriter &&) noexcept = default;
ZipWriter::~ZipWriter() = default;

void ZipWriter::add(std::string_view name, std::string_view bytes, ZipCompression compression) {
  with_context(fmt::format("adding {} to {}", name, impl_->path.string()), [&] {
    if (!impl_->archive) {
      fail("the archive is already closed");
    }
    if (compression == ZipCompression::zstd) {
      if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        fail("zstd entries are limited to 4 GiB");
      }
      // The bound is the worst case, so compression cannot run out of room. The frame is cut to
      // its real size afterwards because kept.size() becomes the length of the entry.
      std::string frame(ZSTD_compressBound(bytes.size()), '\0');
      std::size_t size = ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3);
      if (ZSTD_isError(size)) {
        fail("zstd: {}", ZSTD_getErrorName(size));
      }
      frame.resize(size);
      // Taken over the original bytes, since a reader checks the sum after decompressing.
      uLong crc = crc32(0L, Z_NULL, 0);
      crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uInt>(bytes.size()));
      impl_->zstd_entries[std::string(name)] =
          ZstdPatch{static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(bytes.size())};
      // A list never moves its elements, so the pointer given to libzip stays valid as more
      // entries are added; a growing vector would move short strings stored inside their objects.
      const std::string &kept = impl_->buffers.emplace_back(std::move(frame));
      impl_->add_source(name, zip_source_buffer(impl_->archive.get(), kept.data(), kept.size(), 0),
                        ZipCompression::stored);
      return;
    }
    // If this name was added as zstd before, its patch must go with the replaced content, or
    // close() would mark the new entry as method 93.
    impl_->zstd_entries.erase(std::string(name));
    const std::string &kept = impl_->buffers.emplace_back(bytes);
    impl_->add_source(name, zip_source_buffer(impl_->archive.get(), kept.data(), kept.size(), 0),
                      compression);
  });
}

// zstd needs the content at once, so the file is read now. Otherwise libzip gets only the path and
// reads the file during close(), so the source must stay in place, unchanged, until then.
void ZipWriter::add_file(std::string_view name, const std::filesystem::path &source,
                         ZipCompression compression) {
  if (compression == ZipCompression::zstd) {
    add(name, read_whole_file(source), compression);
    return;
  }
  with_context(fmt::format("adding {} to {}", name, impl_->path.string()), [&] {
    if (!impl_->archive) {
      fail("the archive is already closed");
    }
    impl_->zstd_entries.erase(std::string(name));
    impl_->add_source(name, zip_source_file(impl_->archive.get(), source.c_str(), 0, -1),
                      compression);
  });
}

// Ensures the trailing slash that marks a folder in a zip: "maps" becomes "maps/". No overwrite
// flag is passed, so adding the same folder twice fails.
void ZipWriter::add_directory(std::string_view name) {
  with_context(fmt::format("adding {} to {}", name, impl_->path.string()), [&] {
    if (!impl_->archive) {
      fail("the archive is already closed");
    }
    std::string entry(name);
    if (entry.empty() || entry.back() != '/') {
      entry += '/';
    }
    if (zip_dir_add(impl_->archive.get(), entry.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
      throw Error(zip_strerror(impl_->archive.get()));
    }
  });
}

void ZipWriter::add_symlink(std::string_view name, std::string_view target) {
  add(name, target, ZipCompression::stored);
  with_context(fmt::format("adding {} to {}", name, impl_->path.string()), [&] {
    std::string entry(name);
    zip_int64_t index = zip_name_locate(impl_->archive.get(), entry.c_str(), 0);
    if (index < 0) {
      throw Error(zip_strerror(impl_->archive.get()));
    }
    // The upper 16 bits of the external attributes hold the Unix mode, so 0120777 (0xa1ff) becomes
    // 0xa1ff0000. Its type bits tell an unpacker to create a link instead of a small file.
    constexpr zip_uint32_t link_mode = 0120777;
    if (zip_file_set_external_attributes(impl_->archive.get(), static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, link_mode << 16) != 0) {
      throw Error(zip_strerror(impl_->archive.get()));
    }
  });
}

void ZipWriter::close() {
  with_context(fmt::format("writing {}", impl_->path.string()), [&] {
    if (!impl_->archive) {
      fail("the archive is already closed");
    }
    // On failure the handle is still owned and is discarded with the writer. After success the
    // buffers have been read and can go, and the file exists for the patch to reopen.
    if (zip_close(impl_->archive.get()) != 0) {
      throw Error(zip_strerror(impl_->archive.get()));
    }
    impl_->archive.release(); // zip_close freed it
    impl_->buffers.clear();
    if (!impl_->zstd_entries.empty()) {
      patch_zstd_entries(impl_->path, impl_->zstd_entries);
    }
  });
}

} // namespace tolva::test

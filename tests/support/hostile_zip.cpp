/*
 * Patching goes through a string: a helper loads the whole archive, finds the entry by walking the
 * central directory, overwrites bytes at fixed header offsets and writes the file back. The local
 * header is reached through the offset that the central header stores at +42. Every access through
 * get and put is range-checked by at(), which throws std::out_of_range past the end of the file.
 */
#include "support/hostile_zip.hpp"

#include "core/error.hpp"
#include "support/fixtures.hpp"

namespace tolva::test {

namespace {

namespace fs = std::filesystem;

// Little-endian read: the loop starts at the last byte, so the bytes 34 12 give 0x1234. The
// unsigned char cast keeps bytes from 0x80 up from sign-extending.
std::size_t get(const std::string &bytes, std::size_t at, std::size_t width) {
  std::size_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  }
  return value;
}

// Higher bytes of a value wider than the field are dropped: 0x10001 at width 2 stores 01 00.
void put(std::string &bytes, std::size_t at, std::size_t width, std::size_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

struct Directory {
  std::size_t end_record = 0; // offset of the end-of-central-directory record
  std::size_t start = 0;      // offset of the first central-directory header
  std::size_t count = 0;
};

Directory directory(const std::string &bytes) {
  // The last match counts, since entry data before the end record may hold the same four bytes.
  const std::size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
  if (at == std::string::npos) {
    throw Error("no end of central directory");
  }
  return Directory{at, get(bytes, at + 16, 4), get(bytes, at + 10, 2)};
}

// The offset of entry `name`'s central-directory header.
std::size_t central_header(const std::string &bytes, std::string_view name) {
  const Directory dir = directory(bytes);
  std::size_t entry = dir.start;
  for (std::size_t i = 0; i < dir.count; ++i) {
    const std::size_t name_size = get(bytes, entry + 28, 2);
    if (bytes.compare(entry + 46, name_size, name) == 0 && name_size == name.size()) {
      return entry;
    }
    // A header is 46 fixed bytes, then name, extra field and comment: with an 8-byte name and
    // nothing else, the next starts 54 bytes on.
    entry += 46 + name_size + get(bytes, entry + 30, 2) + get(bytes, entry + 32, 2);
  }
  throw Error(fmt::format("no entry {}", name));
}

} // namespace

void patch_entry_field(const fs::path &zip, std::string_view name, std::size_t central_offset,
                       std::size_t local_offset, std::uint32_t value) {
  std::string bytes = read_file(zip);
  const std::size_t entry = central_header(bytes, name);
  put(bytes, entry + central_offset, 4, value);
  // The local offset is read after the first write, so central_offset must leave the central
  // header's bytes 42 to 45 alone.
  put(bytes, get(bytes, entry + 42, 4) + local_offset, 4, value);
  write_file(zip, bytes);
}

void record_size(const fs::path &zip, std::string_view name, std::uint32_t size) {
  patch_entry_field(zip, name, size_field_central, size_field_local, size);
}

void overlap_entry(const fs::path &zip, std::string_view name,
                   const std::vector<std::string> &copies) {
  std::string bytes = read_file(zip);
  const std::size_t entry = central_header(bytes, name);
  const std::size_t length =
      46 + get(bytes, entry + 28, 2) + get(bytes, entry + 30, 2) + get(bytes, entry + 32, 2);
  const std::string header = bytes.substr(entry, length);
  std::string added;
  for (const std::string &copy : copies) {
    // The copied header keeps its name-length field, and a name of another length would shift what
    // follows it.
    if (copy.size() != name.size()) {
      throw Error("an overlapping entry's name must be as long as the original's");
    }
    std::string one = header;
    one.replace(46, copy.size(), copy);
    added += one;
  }
  Directory dir = directory(bytes);
  // The central directory ends where its end record starts.
  bytes.insert(dir.end_record, added);
  // The insertion pushes the end record back but leaves the directory's start, and so its recorded
  // offset, unchanged.
  dir.end_record += added.size();
  // Both counts, for this disk and in total, must agree: 3 entries and 2 copies make each 5.
  put(bytes, dir.end_record + 8, 2, dir.count + copies.size());
  put(bytes, dir.end_record + 10, 2, dir.count + copies.size());
  put(bytes, dir.end_record + 12, 4, get(bytes, dir.end_record + 12, 4) + added.size());
  write_file(zip, bytes);
}

void put_nul_in_name(const fs::path &zip, std::string_view name, std::size_t at) {
  std::string bytes = read_file(zip);
  const std::size_t entry = central_header(bytes, name);
  bytes.at(entry + 46 + at) = '\0';
  bytes.at(get(bytes, entry + 42, 4) + 30 + at) = '\0';
  write_file(zip, bytes);
}

std::uint64_t tree_size(const fs::path &folder) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    return 0;
  }
  std::uint64_t total = 0;
  for (const auto &item : fs::recursive_directory_iterator(folder)) {
    // is_regular_file follows links, so a link to a file needs the second test to stay out of the
    // sum.
    if (item.is_regular_file() && !item.is_symlink()) {
      total += item.file_size();
    }
  }
  return total;
}

} // namespace tolva::test

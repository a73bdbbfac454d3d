/*
 * Turns a set of items into a key and keeps one row of file stamps under it. The caller adds the
 * items to the key one by one, and the stamps carry no names, so both must follow the same order:
 * stamp n belongs to item n. Reading gives back either a stamp for each item or nothing, and
 * writing also trims the table.
 */
#include "fetch/plan_record.hpp"

#include <cstdint>
#include <sqlite3.h>

namespace tolva::fetch::detail {

namespace {

// A record's stamps: each the size and the modification time, 8 bytes each,
// least significant first, whatever the machine's own order.
constexpr std::size_t stamp_bytes = 16;

// Appends the lowest byte first: 258 becomes 02 01 and six zero bytes.
void put_u64(std::string &out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

// Undoes `put_u64` by starting at the highest byte, so 02 01 and six zeros give 1 * 256 + 2 = 258.
// The caller must have 8 bytes at `in`.
std::uint64_t get_u64(const std::uint8_t *in) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | in[i];
  }
  return value;
}

// Each text with its length before it: no two sets share a key by where
// one field ends and the next begins.
void put_text(std::string &out, std::string_view text) {
  put_u64(out, text.size());
  out += text;
}

} // namespace

PlanKey::PlanKey(const std::filesystem::path &store_dir) {
  // The layout of what is hashed: a record of another layout has another key.
  std::string head = "plan 1";
  put_text(head, store_dir.native());
  hasher_.update(head);
}

void PlanKey::add(const DownloadItem &item, std::string_view rel) {
  std::string fields;
  fields.reserve(item.url.size() + rel.size() + 80);
  put_text(fields, item.url);
  put_text(fields, item.sha1 ? std::string_view(*item.sha1) : std::string_view());
  // A missing digest is hashed as an empty text and a missing size as 0, so these flags keep them
  // apart from a digest that is empty or a size that is 0.
  fields += item.sha1 ? '1' : '0';
  fields += item.size ? '1' : '0';
  put_u64(fields, item.size.value_or(0));
  put_text(fields, rel);
  hasher_.update(fields);
}

std::optional<std::vector<FileStamp>> read_plan_record(store::Connection &db, std::string_view key,
                                                       std::size_t items) {
  store::Statement pending(db, "SELECT 1 FROM downloads WHERE state = 'pending' LIMIT 1");
  if (pending.step()) {
    return std::nullopt;
  }
  store::Statement read(db, "SELECT stamps FROM verified_plans WHERE key = ?1");
  read.bind(1, key);
  if (!read.step() || read.column_type(0) != SQLITE_BLOB) {
    return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes = read.column_blob(0);
  // The loop below relies on this length: 40 items need exactly 640 bytes, and a shorter blob
  // would be read past its end.
  if (bytes.size() != items * stamp_bytes) {
    return std::nullopt;
  }
  std::vector<FileStamp> stamps(items);
  for (std::size_t i = 0; i < items; ++i) {
    const std::uint8_t *at = bytes.data() + i * stamp_bytes;
    stamps[i].size = get_u64(at);
    stamps[i].mtime_ns = static_cast<std::int64_t>(get_u64(at + 8));
  }
  return stamps;
}

void write_plan_record(store::Connection &db, std::string_view key,
                       const std::vector<FileStamp> &stamps) {
  std::string bytes;
  bytes.reserve(stamps.size() * stamp_bytes);
  for (const auto &stamp : stamps) {
    put_u64(bytes, stamp.size);
    // A time before the epoch is negative; it goes through the unsigned form here and the cast in
    // `read_plan_record` brings it back.
    put_u64(bytes, static_cast<std::uint64_t>(stamp.mtime_ns));
  }
  // `made` is a counter and not a time: one above the highest in the table, or 1 when it is empty.
  // Rewriting a known key therefore makes it the newest again.
  store::Statement write(db, "INSERT INTO verified_plans (key, stamps, made) VALUES (?1, ?2, "
                             "(SELECT IFNULL(MAX(made), 0) + 1 FROM verified_plans)) "
                             "ON CONFLICT(key) DO UPDATE SET stamps = excluded.stamps, "
                             "made = excluded.made");
  write.bind(1, key).bind_blob(2, bytes.data(), bytes.size());
  write.run();
  // Runs after the insert, whose row has the highest `made` and so stays among those kept.
  store::Statement trim(db, "DELETE FROM verified_plans WHERE key NOT IN "
                            "(SELECT key FROM verified_plans ORDER BY made DESC LIMIT ?1)");
  trim.bind(1, static_cast<std::int64_t>(plan_records_kept));
  trim.run();
}

} // namespace tolva::fetch::detail

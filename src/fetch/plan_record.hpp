// The record of a set's last plan that found every item stored and confirmed
// by its `verified` row: the stamp (size, modification time) each file had,
// in the set's order, under a key naming the set's items exactly. A
// re-install of an unchanged version looks at each file once and compares
// it with the record instead of looking each row up; a file removed,
// resized or touched since differs from its stamp, and a set that changed
// has another key. The rows stay the authority: a change to one that could
// make a record wrong forgets every record (the database's triggers), and a
// record that cannot be read is no record.
#pragma once

#include "core/digest.hpp"
#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"
#include "store/sqlite.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::fetch::detail {

// A set smaller than this costs little to plan and keeps no record: the
// records stay those of versions, not of single files.
inline constexpr std::size_t plan_record_items = 32;
// The records kept, the last made; an older one goes when a new one comes.
inline constexpr std::size_t plan_records_kept = 16;

// The key of a set: the digest of the store folder and, in the set's order,
// each item's address, digest, size and store path.
class PlanKey {
public:
  explicit PlanKey(const std::filesystem::path &store_dir);
  void add(const DownloadItem &item, std::string_view rel);
  std::string hex() const { return hasher_.hex(); }

private:
  core::Hasher hasher_{core::DigestKind::sha1};
};

// The stamps recorded under `key`, one per item; nothing when there is no
// record, it holds another number of items, or a set before left a row
// "pending" (its lock files are looked for only by a whole plan).
std::optional<std::vector<FileStamp>> read_plan_record(store::Connection &db, std::string_view key,
                                                       std::size_t items);

// Records `stamps` under `key` (replacing what was there) and lets the
// oldest records beyond `plan_records_kept` go. Meant for the transaction
// whose lookups confirmed the stamps, so no change of a row falls between.
void write_plan_record(store::Connection &db, std::string_view key,
                       const std::vector<FileStamp> &stamps);

} // namespace tolva::fetch::detail

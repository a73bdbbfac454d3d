#include "fetch/set_plan.hpp"

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "fetch/plan_record.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <numeric>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace tolva::fetch::detail {

namespace {

// Which folders below the open store folder are missing, each looked at
// once: a folder found missing answers for every item below it, so a set
// into an empty store looks at a few folders rather than at each file (and
// its downloads look for no partial file there). Keys view the plan's
// paths, which stay.
class MissingFolders {
public:
  explicit MissingFolders(int store_fd) : store_fd_(store_fd) {}

  bool known_missing(std::string_view folder) const {
    const auto known = known_.find(folder);
    return known != known_.end() && known->second;
  }

  bool missing(std::string_view folder) {
    if (folder.empty()) {
      return false; // the store folder, open
    }
    if (auto known = known_.find(folder); known != known_.end()) {
      return known->second;
    }
    const auto slash = folder.rfind('/');
    bool gone =
        missing(slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash));
    if (!gone) {
      struct stat st {};
      const std::string text(folder);
      gone =
          ::fstatat(store_fd_, text.c_str(), &st, 0) != 0 && (errno == ENOENT || errno == ENOTDIR);
    }
    known_.emplace(folder, gone);
    return gone;
  }

private:
  int store_fd_;
  std::unordered_map<std::string_view, bool> known_;
};

std::string_view folder_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

} // namespace

namespace {

// A set larger than this runs with a page cache of `set_cache_size`
// (SQLite's unit: negative is KiB; the rows of a 3,600-file version take
// under 1 MiB of pages).
constexpr std::size_t set_cache_items = 256;
constexpr int set_cache_size = -8192;

} // namespace

SetPageCache::SetPageCache(const store::Store &store, std::size_t items) : store_(store) {
  if (items <= set_cache_items) {
    return;
  }
  try {
    store_.with_db([&](store::Connection &db) {
      store::Statement size(db, "PRAGMA cache_size");
      if (size.step()) {
        kept_ = size.column_int64(0);
        db.exec(fmt::format("PRAGMA cache_size = {}", set_cache_size).c_str());
      }
    });
  } catch (const std::exception &) {
    // Only slower: the pages are read again as they are needed.
  }
}

SetPageCache::~SetPageCache() {
  if (!kept_) {
    return;
  }
  try {
    store_.with_db([&](store::Connection &db) {
      db.exec(fmt::format("PRAGMA cache_size = {}", *kept_).c_str());
    });
  } catch (const std::exception &) {
  }
}

SetPlan::SetPlan(std::vector<DownloadItem> items) {
  // The addresses are seen by views of the planned items' own (never moved
  // again: the room for all of them is taken first), not by copies.
  items_.reserve(items.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (auto &item : items) {
    if (!seen.contains(item.url)) {
      items_.push_back(PlannedItem{std::move(item)});
      seen.insert(items_.back().item.url);
    }
  }
}

// The digest names the set's items exactly; none for a set too small to
// keep a record, or with an item whose copy no `verified` row can confirm
// (no digest, or a URL the store does not carry).
std::optional<std::string> SetPlan::record_key(const net::FetchContext &context) const {
  if (items_.size() < plan_record_items) {
    return std::nullopt;
  }
  PlanKey key(context.store_dir);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto &rel = rels_[i];
    if (!items_[i].item.sha1 || !rel) {
      return std::nullopt;
    }
    key.add(items_[i].item, *rel);
  }
  return key.hex();
}

void SetPlan::make(const net::FetchContext &context, const store::Store &store) {
  rels_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    rels_[i] = fetch::store_rel_path(items_[i].item.url, context.mirrors.hosts);
  }
  record_key_ = record_key(context);
  look(context);
  confirm(context, store);
  remove_killed_litter(context);
}

// The regular file at each store path, whatever its size. A file is looked
// at before its folder: a warm store then costs one look per file, and only
// a file not found has its folder looked at.
void SetPlan::look(const net::FetchContext &context) {
  const core::UniqueFd store_fd(
      ::open(context.store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool no_store = !store_fd && errno == ENOENT;
  MissingFolders folders(store_fd.get());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    PlannedItem &plan = items_[i];
    const std::optional<std::string> &rel = rels_[i];
    // Without a store folder nothing is stored yet.
    if (!rel || !store_fd) {
      plan.folder_missing = rel && no_store;
      continue;
    }
    const std::string_view folder = folder_of(*rel);
    if (folders.known_missing(folder)) {
      plan.folder_missing = true;
      continue;
    }
    plan.found = fetch::regular_file_stamp_at(store_fd.get(), rel->c_str());
    plan.folder_missing = !plan.found && folders.missing(folder);
  }
}

// One visit to the database: the record of the set's last plan confirms
// every item at once when each file still has the stamp it had then;
// anything else (no record, a file gone or changed) has the rows confirm
// the items one by one.
void SetPlan::confirm(const net::FetchContext &context, const store::Store &store) {
  try {
    store.with_db([&](store::Connection &db) {
      if (!confirmed_by_record(db)) {
        confirm_by_rows(db, context);
      }
    });
  } catch (const std::exception &error) {
    // The rows are an account of the work, not part of it; each download
    // looks at the store again for itself.
    core::logger("fetch")->debug("pending rows not written error={}", error.what());
    for (auto &plan : items_) {
      plan.prior = PriorRow::unknown;
      plan.confirmed = false;
    }
  }
}

bool SetPlan::confirmed_by_record(store::Connection &db) {
  if (!record_key_) {
    return false;
  }
  std::optional<std::vector<fetch::FileStamp>> recorded;
  try {
    recorded = read_plan_record(db, *record_key_, items_.size());
  } catch (const std::exception &error) {
    core::logger("fetch")->debug("plan record not read error={}", error.what());
    return false;
  }
  if (!recorded) {
    return false;
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].found != (*recorded)[i]) {
      return false;
    }
  }
  for (auto &plan : items_) {
    plan.confirmed = true;
    // What the rows note of an item with a digest: its row is only written,
    // never trusted.
    plan.prior = PriorRow::other;
  }
  return true;
}

// Every item to be fetched marked "pending" in one transaction, noting what
// its row said before, and each stored copy looked up in `verified` (no file
// content is read); a plan that confirms every item of a keyed set records
// what it found, in the same transaction.
void SetPlan::confirm_by_rows(store::Connection &db, const net::FetchContext &context) {
  store::Transaction transaction(db);
  mark_unfinished(db);
  DownloadRows rows(db);
  mark_pending(rows, context);
  confirm_rows(db, context);
  forget_unfinished_rows(rows);
  record(db);
  transaction.commit();
}

// Notes the items whose rows a set before left "pending" (it was killed or
// cancelled, or it found the file stored after all): only beside their
// targets can a lock file of a killed transfer lie. One look at the state's
// index, which holds no pending row once every set has ended.
void SetPlan::mark_unfinished(store::Connection &db) {
  store::Statement pending(db, "SELECT url FROM downloads WHERE state = 'pending'");
  std::unordered_set<std::string> urls;
  while (pending.step()) {
    urls.insert(pending.column_text(0));
  }
  if (urls.empty()) {
    return;
  }
  for (auto &plan : items_) {
    plan.unfinished = urls.contains(plan.item.url);
  }
}

// The rows are written in the set's order, the order the downloads run and
// their results are written in, so a batch of results finds its rows on
// neighbouring pages.
void SetPlan::mark_pending(DownloadRows &rows, const net::FetchContext &context) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto &plan = items_[i];
    if (plan.item.sha1) {
      // Only a file without a digest is trusted by its finished row: for one
      // with a digest the row is only written, so it is not read.
      plan.prior = PriorRow::other;
      if (plan.present()) {
        // A stored copy with a digest is only read, not fetched: its row
        // changes when a download has to run after all.
        continue;
      }
    } else {
      auto row = rows.read(plan.item.url);
      plan.prior = row && row->state == "done" ? PriorRow::done : PriorRow::other;
    }
    const auto &rel = rels_[i];
    rows.upsert(context, plan.item, "pending", std::nullopt,
                rel ? core::join_text(context.store_dir, *rel) : std::string());
  }
}

// In store-path order the lookups walk the `verified` index from one end to
// the other, each of its pages read once, not once per item.
void SetPlan::confirm_rows(store::Connection &db, const net::FetchContext &context) {
  std::vector<std::size_t> order(items_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto &first = rels_[a];
    const auto &second = rels_[b];
    if (!first || !second) {
      return !first && second.has_value(); // the items without a path first
    }
    return *first < *second;
  });
  store::Statement lookup(db, "SELECT COUNT(*) FROM verified WHERE rel_path=?1 AND sha1=?2 "
                              "AND size=?3 AND mtime_ns=?4");
  for (const std::size_t i : order) {
    auto &plan = items_[i];
    const auto &rel = rels_[i];
    const auto &found = plan.found;
    if (!plan.item.sha1 || !found || !plan.present() || !rel) {
      continue;
    }
    lookup.reset();
    lookup.bind(1, fetch::store_rel_key_of(context.store_dir, *rel));
    lookup.bind(2, fetch::lowercase_digest(*plan.item.sha1));
    lookup.bind(3, static_cast<std::int64_t>(found->size)).bind(4, found->mtime_ns);
    plan.confirmed = lookup.step() && lookup.column_int64(0) == 1;
  }
}

// A stored copy that its row confirms is cached without a download, which
// would end its row: an unfinished row of it only misleads, so it goes.
void SetPlan::forget_unfinished_rows(DownloadRows &rows) {
  for (const auto &plan : items_) {
    if (plan.unfinished && plan.confirmed) {
      rows.forget_pending(plan.item.url);
    }
  }
}

// A keyed set whose every item the rows confirmed keeps what was found, for
// the next plan of the same set.
void SetPlan::record(store::Connection &db) {
  if (!record_key_ ||
      !std::all_of(items_.begin(), items_.end(), [](const auto &plan) { return plan.confirmed; })) {
    return;
  }
  std::vector<fetch::FileStamp> found;
  found.reserve(items_.size());
  for (const auto &plan : items_) {
    if (plan.found) {
      found.push_back(*plan.found); // a confirmed item's file was looked at
    }
  }
  try {
    write_plan_record(db, *record_key_, found);
  } catch (const std::exception &error) {
    // Without it the next plan only does all the lookups again.
    core::logger("fetch")->debug("plan record not written error={}", error.what());
  }
}

// What killed transfers left beside the targets of the unfinished items: the
// lock files of earlier launchers (which made one beside each target), and
// the partial file beside a target that is stored and confirmed; what a live
// transfer holds stays. The other items' downloads see to their own.
void SetPlan::remove_killed_litter(const net::FetchContext &context) {
  for (const auto &plan : items_) {
    if (!plan.unfinished) {
      continue;
    }
    if (auto target =
            fetch::store_path_for_url(context.store_dir, plan.item.url, context.mirrors.hosts)) {
      TargetLock::remove_stale(*target);
      if (plan.confirmed) {
        drop_partial_beside_stored(context.store_dir, *target, false);
      }
    }
  }
}

} // namespace tolva::fetch::detail

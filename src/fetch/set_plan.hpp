// What a download set knows of its items before any download runs, made in
// named steps: each URL once; a look at each file relative to the open store
// folder; one visit to the database that confirms the stored copies (by the
// record of the set's last plan when it still holds, else row by row, with
// every other item marked "pending"); then what killed transfers left beside
// the unfinished items goes.
#pragma once

#include "fetch/download.hpp"
#include "fetch/verified_store.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolva::store {
struct Store;
} // namespace tolva::store

namespace tolva::fetch::detail {

// One item of the set after the look at the store and its row.
struct PlannedItem {
  DownloadItem item;
  PriorRow prior = PriorRow::unknown;
  bool confirmed = false;                // its `verified` row matches: cached without reading it
  std::optional<fetch::FileStamp> found; // the regular file at its store path, whatever its size
  bool folder_missing = false; // its folder was not there: no file, and no partial file, beside it
  bool unfinished = false;     // its row was "pending": a set before did not end it
  // A file whose size is not its item's is never trusted: it is fetched
  // again, so it counts as missing.
  bool present() const { return found && (!item.size || found->size == *item.size); }
};

// The connection's page cache is kept small for the idle launcher; while a
// large set runs it holds the pages its rows share (the plan's lookups and
// pending rows, then the rows written in batches as files arrive, which a
// small cache read back from the file and allocated again for every
// batch), and it is small again once the set is over.
class SetPageCache {
public:
  SetPageCache(const store::Store &store, std::size_t items);
  SetPageCache(const SetPageCache &) = delete;
  SetPageCache &operator=(const SetPageCache &) = delete;
  ~SetPageCache();

private:
  const store::Store &store_;
  std::optional<std::int64_t> kept_;
};

class SetPlan {
public:
  // Each URL once, the first item of it kept, in list order.
  explicit SetPlan(std::vector<DownloadItem> items);

  // The steps below, in order. Never fails: rows that cannot be read or
  // written leave the items unconfirmed, and each download looks for itself.
  void make(const net::FetchContext &context, const store::Store &store);

  std::vector<PlannedItem> &items() { return items_; }
  const std::vector<PlannedItem> &items() const { return items_; }

private:
  std::optional<std::string> record_key(const net::FetchContext &context) const;
  void look(const net::FetchContext &context);
  void confirm(const net::FetchContext &context, const store::Store &store);
  bool confirmed_by_record(store::Connection &db);
  void confirm_by_rows(store::Connection &db, const net::FetchContext &context);
  void mark_unfinished(store::Connection &db);
  void mark_pending(DownloadRows &rows, const net::FetchContext &context);
  void confirm_rows(store::Connection &db, const net::FetchContext &context);
  void forget_unfinished_rows(DownloadRows &rows);
  void record(store::Connection &db);
  void remove_killed_litter(const net::FetchContext &context);

  std::vector<PlannedItem> items_;
  // Store-relative paths, looked at relative to the open store folder; the
  // whole path of an item is only made for one the rows or a download need.
  std::vector<std::optional<std::string>> rels_;
  // The key of the set's record: none for a set too small to keep one, or
  // with an item whose copy no `verified` row can confirm.
  std::optional<std::string> record_key_;
};

} // namespace tolva::fetch::detail

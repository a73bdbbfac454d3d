// The fixture of the download engine's suites: a data root with an opened
// store whose fetch context points at the fake services. The fake's
// "127.0.0.1:PORT" is the library host of the host table, so a URL below
// /origin/ on the fake is an artifact the store carries, served by its origin
// at /origin/... and by the mirror at /mirror/libraries/origin/....
#pragma once

#include "app/launcher.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "fetch/download_set.hpp"
#include "net/context.hpp"
#include "store/sqlite.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolva::fetch::testing {

class FetchTest : public test::ServicesTest {
protected:
  FetchTest() {
    // The limits only bound a fake that never answers (a case about a time-out
    // sets its own): a busy machine may take seconds to answer sixteen
    // downloads at once, so they are far beyond any answer's time.
    configure(Json{
        {"libraries_host", host()},
        {"timeouts_ms",
         {{"download_response", 60000}, {"download_chunk", 60000}, {"fetch_attempt", 60000}}}});
    // Built from the settings in force, as the launcher builds its store.
    store_ = store::open_store(data_root(), core::setting_list("mirror_bases"));
  }

  store::Store &store() { return *store_; }
  net::FetchContext &context() { return store().fetch; }

  std::string host() const { return "127.0.0.1:" + std::to_string(services.port()); }
  // The artifact's own URL and the paths where the fake serves it.
  std::string origin_url(const std::string &name) const { return services.url("/origin/" + name); }
  static std::string origin_path(const std::string &name) { return "/origin/" + name; }
  static std::string mirror_path(const std::string &name) {
    return "/mirror/libraries/origin/" + name;
  }
  std::filesystem::path stored_path(const std::string &name) {
    return context().store_dir / "libraries" / "origin" / name;
  }

  template <typename Body> auto with_db(Body &&body) { return store().with_db(body); }

  struct DownloadRow {
    std::string rel_path;
    std::optional<std::string> sha1;
    std::optional<std::int64_t> size;
    std::string state;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error;
  };
  std::optional<DownloadRow> download_row(const std::string &url) {
    return with_db([&](store::Connection &db) -> std::optional<DownloadRow> {
      store::Statement read(db, "SELECT rel_path, sha1, size, state, attempts, last_error FROM "
                                "downloads WHERE url = ?1");
      read.bind(1, url);
      if (!read.step()) {
        return std::nullopt;
      }
      return DownloadRow{read.column_text(0),           read.column_optional_text(1),
                         read.column_optional_int64(2), read.column_text(3),
                         read.column_int64(4),          read.column_optional_text(5)};
    });
  }
  std::int64_t count_rows(const char *sql) {
    return with_db([&](store::Connection &db) {
      store::Statement count(db, sql);
      count.step();
      return count.column_int64(0);
    });
  }

private:
  std::shared_ptr<store::Store> store_;
};

// Keeps every report with the time it arrived.
class RecordingSink final : public ProgressSink {
public:
  struct Report {
    DownloadProgress progress;
    std::chrono::steady_clock::time_point at;
  };
  void report_progress(const DownloadProgress &progress) override {
    {
      std::lock_guard lock(mutex_);
      reports_.push_back({progress, std::chrono::steady_clock::now()});
    }
    arrived_.notify_all();
  }
  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The first report that satisfies `wanted`, once it arrives; nothing when
  // `limit` (a bound only a hang reaches) passes first.
  std::optional<DownloadProgress>
  wait_for(const std::function<bool(const DownloadProgress &)> &wanted,
           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    std::optional<DownloadProgress> found;
    arrived_.wait_for(lock, test::wait_limit(limit), [&] {
      for (const auto &report : reports_) {
        if (wanted(report.progress)) {
          found = report.progress;
          return true;
        }
      }
      return false;
    });
    return found;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Report> reports_;
};

} // namespace tolva::fetch::testing

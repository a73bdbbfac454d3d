// What an install tells the front end: "install:progress" events for its
// download set and its loader steps, and the summary that is both the
// "install:done" payload and the reply of `install`.
#pragma once

#include "core/cancel.hpp"
#include "core/json.hpp"
#include "core/record.hpp"
#include "fetch/download_set.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::install {

// Held by an install task for its whole run: where its events go, the
// operation id they carry (always present in a modpack install) and the
// cancel token that every step checks (none: the install cannot be
// cancelled).
struct ProgressContext {
  fetch::EventEmitter emit;
  std::optional<std::string> operation_id;
  std::optional<core::CancelToken> cancel;

  const core::CancelToken *token() const { return cancel ? &*cancel : nullptr; }
  // Throws Cancelled("download cancelled") once the token is set.
  void check_cancelled() const;
};

// The summary at the command boundary: each failure pair joined into one text.
struct AssetSyncSummary {
  std::uint64_t cached = 0;
  std::uint64_t fetched = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> failures;
  // Only beside failures: the set's failure object (`fetch::tally_failure_json`).
  std::optional<Json> failure;

  bool operator==(const AssetSyncSummary &) const = default;
};

// The reply form: "cached", "fetched", "bytes", "failures", always all four,
// in this order, then "failure", left out when there is none.
const json::Record<AssetSyncSummary> &json_record(json::Tag<AssetSyncSummary>);

// One text per pair, by a template with two "{}" (the install uses "{}: {}").
std::vector<std::string>
collect_formatted_entries(const std::vector<std::pair<std::string, std::string>> &pairs,
                          std::string_view format);

// The counters of a set's tally with its failures as "{name}: {message}"
// and, when there are any, the set's failure object.
AssetSyncSummary summarize(const fetch::DownloadTally &tally);

// One "install:progress" event with phase "processors": `step` of 4 (the
// OptiFine steps), or `done` of `total` (the Forge and NeoForge steps); bytes,
// total_bytes and failed 0; `current` the text. A failed emit is dropped.
void emit_install_step(const ProgressContext &context, std::uint64_t step, std::string_view text);
void emit_install_progress(const ProgressContext &context, std::uint64_t done, std::uint64_t total,
                           std::string_view text);

// The reporter of the install's download set, emitting through the context.
fetch::ProgressReporter download_reporter(const ProgressContext &context);

} // namespace tolva::install

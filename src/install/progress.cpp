#include "install/progress.hpp"

#include "core/error.hpp"
#include "failure_catalogue.hpp"

namespace tolva::install {

void ProgressContext::check_cancelled() const {
  if (cancel) {
    cancel->throw_if_cancelled();
  }
}

const json::Record<AssetSyncSummary> &json_record(json::Tag<AssetSyncSummary>) {
  using S = AssetSyncSummary;
  static const json::Record<S> record{"AssetSyncSummary",
                                      json::required("cached", &S::cached),
                                      json::required("fetched", &S::fetched),
                                      json::required("bytes", &S::bytes),
                                      json::required("failures", &S::failures),
                                      json::optional("failure", &S::failure).omit_if_absent()};
  return record;
}

std::vector<std::string>
collect_formatted_entries(const std::vector<std::pair<std::string, std::string>> &pairs,
                          std::string_view format) {
  std::vector<std::string> out;
  out.reserve(pairs.size());
  for (const auto &[first, second] : pairs) {
    out.push_back(fmt::format(fmt::runtime(format), first, second));
  }
  return out;
}

namespace {

// The file a set's first listed failure is about, by its own name (an
// address's last segment), for the player to read instead of a count; none
// when the first listing stands for many (a full disk, a host not reached).
std::optional<std::string> first_failed_file(const fetch::DownloadTally &tally) {
  if (tally.failures.empty() || tally.disk_failure) {
    return std::nullopt;
  }
  std::string_view name = tally.failures.front().first;
  if (name == "disk" || name == "network") {
    return std::nullopt;
  }
  name = name.substr(0, name.find_first_of("?#"));
  if (const auto slash = name.find_last_of('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name.empty() ? std::nullopt : std::optional<std::string>(name);
}

} // namespace

AssetSyncSummary summarize(const fetch::DownloadTally &tally) {
  AssetSyncSummary summary{tally.cached, tally.fetched, tally.bytes,
                           collect_formatted_entries(tally.failures, "{}: {}"), std::nullopt};
  Json failure = fetch::tally_failure_json(tally);
  if (summary.failures.empty() || failure.is_null()) {
    return summary;
  }
  if (const auto file = first_failed_file(tally)) {
    // The set's kind, under the entry that names its first failed file.
    const Failure entry = failures::install_file_failed(*file);
    FailureFacts facts = failure_facts(tally.first_failure);
    facts.entry = &entry;
    const Json count = failure["count"];
    failure = failure_json(facts);
    failure["count"] = count;
  }
  summary.failure = std::move(failure);
  return summary;
}

void emit_install_progress(const ProgressContext &context, std::uint64_t done, std::uint64_t total,
                           std::string_view text) {
  if (!context.emit) {
    return;
  }
  fetch::DownloadProgress progress;
  progress.phase = fetch::InstallPhase::processors;
  progress.done = done;
  progress.total = total;
  progress.current = std::string(text);
  try {
    context.emit("install:progress",
                 json::to_json(fetch::progress_event(progress, context.operation_id)));
  } catch (const std::exception &) {
    // Progress is advisory: a failed emit never stops the install.
  }
}

void emit_install_step(const ProgressContext &context, std::uint64_t step, std::string_view text) {
  emit_install_progress(context, step, 4, text);
}

fetch::ProgressReporter download_reporter(const ProgressContext &context) {
  return fetch::ProgressReporter(context.emit, context.operation_id);
}

} // namespace tolva::install

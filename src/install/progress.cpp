#include "install/progress.hpp"

#include "core/error.hpp"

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

AssetSyncSummary summarize(const fetch::DownloadTally &tally) {
  AssetSyncSummary summary{tally.cached, tally.fetched, tally.bytes,
                           collect_formatted_entries(tally.failures, "{}: {}"), std::nullopt};
  if (Json failure = fetch::tally_failure_json(tally);
      !summary.failures.empty() && !failure.is_null()) {
    summary.failure = std::move(failure);
  }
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

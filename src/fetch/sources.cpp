#include "fetch/sources.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <optional>
#include <vector>

namespace tolva::fetch {

namespace {

// Keeps a 2xx body; any other status stops the transfer unread, noting how
// long a 429 or 503 asked to be left alone.
struct DocumentSink final : net::ResponseSink {
  long status = 0;
  std::optional<std::chrono::seconds> retry_after;
  std::string body;
  bool on_head(const net::ResponseHead &head) override {
    status = head.status;
    retry_after = net::retry_after(head.status, head.header("Retry-After"));
    return status >= 200 && status <= 299;
  }
  void on_body(const char *data, std::size_t size) override { body.append(data, size); }
};

// How a document source's turn went: asked, or passed over because it
// trickled for an earlier file or refused again after its pause.
enum class Turn { asked, too_slow, refused_again };

// As for files: a source that asks for a pause gets it (up to the cap), one
// pause for everything the process asks of it; a refusal after that moves
// on, or on the last source waits once more. The last answer is in `sink`.
Turn ask_document(const net::FetchContext &context, const net::HttpRequest &request,
                  const std::string &source, bool last, DocumentSink &sink) {
  unsigned rewaits = 0;
  for (;;) {
    const auto turn = context.pauses->wait_turn(source, last, request.cancel);
    if (!turn.ask()) {
      return turn.slow() ? Turn::too_slow : Turn::refused_again;
    }
    const auto sent = std::chrono::steady_clock::now();
    sink = DocumentSink{};
    context.client.perform(request, sink);
    if (!sink.retry_after) {
      return Turn::asked;
    }
    const auto wait =
        std::min<std::chrono::milliseconds>(*sink.retry_after, context.timeouts.retry_after_cap);
    if (!context.pauses->refused(source, wait, sent, last, rewaits,
                                 context.timeouts.throttle_wait)) {
      return Turn::asked;
    }
  }
}

} // namespace

namespace {

// An attempt that got an answer, whatever it said; a host not reached or too
// slow to answer said nothing of the file.
bool answered(const std::optional<FailureMark> &mark) {
  return !mark || (mark->kind != FailureKind::unreachable && mark->kind != FailureKind::timed_out);
}

std::optional<FailureMark> attempt_mark(const std::exception &error) {
  FailureFacts facts = failure_facts(error);
  if (facts.kind == FailureKind::internal || facts.kind == FailureKind::refused) {
    return std::nullopt;
  }
  return FailureMark{facts.kind,  std::move(facts.subject), facts.status,
                     facts.check, facts.required,           facts.available};
}

// A mirror that answers "not found" or "gone" has no copy of the file; where
// the file itself is, it cannot say.
bool no_copy(bool own, const std::optional<FailureMark> &mark) {
  return !own && mark && mark->kind == FailureKind::http_status &&
         (mark->status == 404 || mark->status == 410);
}

} // namespace

void AttemptVerdict::failed(bool own, const std::exception &error) {
  const Attempt attempt{attempt_mark(error)};
  if (no_copy(own, attempt.mark)) {
    if (!no_copy_) {
      no_copy_ = attempt;
    }
    return;
  }
  if (!first_) {
    first_ = attempt;
  }
  if (!answered(attempt.mark)) {
    return;
  }
  auto &slot = own ? origin_ : mirror_;
  if (!slot) {
    slot = attempt;
  }
}

void AttemptVerdict::failed(bool own, FailureMark mark) {
  failed(own, MarkedError(std::move(mark), {}));
}

std::optional<FailureMark> AttemptVerdict::deciding() const {
  for (const auto *attempt : {&origin_, &mirror_, &first_, &no_copy_}) {
    if (*attempt) {
      return (*attempt)->mark;
    }
  }
  return std::nullopt;
}

std::string fetch_from_sources(const net::FetchContext &context, std::string_view url,
                               bool allow_origin, const core::CancelToken *cancel,
                               std::uint64_t body_limit) {
  std::vector<std::string> attempts;
  AttemptVerdict verdict;
  const auto candidates = net::candidate_sources(context.mirrors, url);
  auto asked = [&](const net::SourceCandidate &candidate) {
    return !candidate.is_store_file() && (allow_origin || candidate.url != url);
  };
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const auto &candidate = candidates[position];
    if (!asked(candidate)) {
      continue;
    }
    const bool own = candidate.url == url;
    if (auto reason = context.unreachable->known(candidate.url)) {
      attempts.push_back(fmt::format("{}: {} (not asked again)", candidate.url, *reason));
      verdict.failed(own, FailureMark{FailureKind::unreachable, candidate.url, 0, {}, 0, 0});
      continue;
    }
    const bool last = std::none_of(candidates.begin() + static_cast<std::ptrdiff_t>(position) + 1,
                                   candidates.end(), asked);
    const std::string source = net::SourcePauses::source(position, candidate.url);
    net::HttpRequest request;
    request.url = candidate.url;
    request.total_timeout = context.timeouts.fetch_attempt;
    request.cancel = cancel;
    request.body_limit = body_limit;
    request.body_kind = "JSON document";
    DocumentSink sink;
    Turn turn = Turn::asked;
    try {
      turn = ask_document(context, request, source, last, sink);
    } catch (const Cancelled &) {
      throw;
    } catch (const std::exception &error) {
      if (auto reason = net::unreachable_reason(error)) {
        context.unreachable->remember(candidate.url, *reason);
      }
      attempts.push_back(fmt::format("{}: {}", candidate.url, error.what()));
      verdict.failed(own, error);
      continue;
    }
    if (turn == Turn::too_slow) {
      // It trickled for a file of this operation: documents leave it too.
      attempts.push_back(fmt::format("{}: it sent too slowly for an earlier file (not asked again)",
                                     candidate.url));
      verdict.failed(own, FailureMark{FailureKind::timed_out, candidate.url, 0, {}, 0, 0});
      continue;
    }
    if (turn == Turn::refused_again) {
      attempts.push_back(fmt::format(
          "{}: it refused again after the wait it asked for (not asked again)", candidate.url));
      verdict.failed(own, FailureMark{FailureKind::http_status, candidate.url, 429, {}, 0, 0});
      continue;
    }
    if (sink.status < 200 || sink.status > 299) {
      attempts.push_back(fmt::format("{}: HTTP {}", candidate.url, net::status_text(sink.status)));
      verdict.failed(own,
                     FailureMark{FailureKind::http_status, candidate.url, sink.status, {}, 0, 0});
      continue;
    }
    return std::move(sink.body);
  }
  std::string tried;
  if (!attempts.empty()) {
    tried = fmt::format(" (tried: {})", fmt::join(attempts, " | "));
  }
  throw SourcesFailed(fmt::format("no {} source answered for {}{}",
                                  allow_origin ? "configured or origin" : "mirror", url, tried),
                      verdict.deciding());
}

} // namespace tolva::fetch

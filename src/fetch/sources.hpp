// Small documents (manifests, metadata) fetched into memory from the first of
// a URL's candidate sources that answers.
#pragma once

#include "core/cancel.hpp"
#include "net/context.hpp"

#include "core/error.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::fetch {

// The failures of a file's or document's sources, weighed for the one
// failure that lists them all: the origin's answer when it answered (its
// status, its wrong bytes), else the first mirror that answered, else the
// first attempt (a host not reached, a time-out). A mirror's 404 or 410 says
// only that it carries no copy, not that the item is gone: it decides only
// when no other attempt says anything.
class AttemptVerdict {
public:
  void failed(bool own, const std::exception &error);
  void failed(bool own, FailureMark mark);
  // Nothing when the deciding attempt had no kind of its own (a fault).
  std::optional<FailureMark> deciding() const;

private:
  struct Attempt {
    std::optional<FailureMark> mark;
  };
  std::optional<Attempt> origin_;
  std::optional<Attempt> mirror_;
  std::optional<Attempt> first_; // the first that is not a mirror's missing copy
  std::optional<Attempt> no_copy_;
};

// No source served: the text lists every attempt, the kind is the deciding
// attempt's (`AttemptVerdict`).
class SourcesFailed : public Error, public Marked {
public:
  SourcesFailed(const std::string &message, std::optional<FailureMark> deciding)
      : Error(message), deciding_(std::move(deciding)) {}
  std::optional<FailureMark> mark() const override { return deciding_; }

private:
  std::optional<FailureMark> deciding_;
};

// Asks the candidate URLs in order (the stored copy is skipped; the URL itself
// only when `allow_origin`), each attempt bounded by the context's attempt
// limit from connect to the last body byte, and returns the first 2xx body.
// When none answers: "no {configured or origin|mirror} source answered for
// {url} (tried: {attempts joined by " | "})", the suffix left out when nothing
// was asked. A cancel ends it with `Cancelled`. A body that decodes past
// `body_limit` fails its attempt with BodyTooLarge.
std::string fetch_from_sources(const net::FetchContext &context, std::string_view url,
                               bool allow_origin, const core::CancelToken *cancel = nullptr,
                               std::uint64_t body_limit = net::document_body_limit);

} // namespace tolva::fetch

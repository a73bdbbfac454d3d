// Small documents (manifests, metadata) fetched into memory from the first of
// a URL's candidate sources that answers.
#pragma once

#include "core/cancel.hpp"
#include "net/context.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::fetch {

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

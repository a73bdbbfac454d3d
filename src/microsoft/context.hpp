// What the Microsoft flows need of the world, passed in as one value.
#pragma once

#include "auth/context.hpp"
#include "microsoft/chain.hpp"

#include <memory>

namespace tolva::microsoft {

struct MicrosoftContext {
  std::shared_ptr<const store::Store> store;
  const auth::Protector *protector = nullptr;
  const core::Clock *clock = nullptr;
  const net::HttpClient *http = nullptr;
  MicrosoftSettings settings;
};

// The store, protector, clock and client of `context`, the built-in
// Microsoft settings.
MicrosoftContext microsoft_context(const auth::AuthContext &context);

} // namespace tolva::microsoft

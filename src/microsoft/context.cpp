/*
 * Shares the store with the auth context and borrows its other pointers, whose targets must
 * outlive the result.
 */
#include "microsoft/context.hpp"

namespace tolva::microsoft {

MicrosoftContext microsoft_context(const auth::AuthContext &context) {
  MicrosoftContext made;
  made.store = context.store;
  made.protector = context.protector;
  made.clock = context.clock;
  made.http = context.http;
  made.settings = default_microsoft_settings();
  return made;
}

} // namespace tolva::microsoft

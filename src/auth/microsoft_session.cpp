#include "auth/microsoft_session.hpp"

namespace tolva::auth {

// Replaced by the Microsoft sign-in module, which owns the credentials and
// the token chain this needs.
LaunchSession refresh_microsoft_session(const AuthContext &, std::string_view) {
  fail("Microsoft accounts are not available yet in this build");
}

} // namespace tolva::auth

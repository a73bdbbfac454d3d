#include "app/states.hpp"

#include "app/startup_state.hpp"
#include "maker_account/pending_sign_in.hpp"
#include "microsoft/launch_session.hpp"
#include "microsoft/pending.hpp"
#include "servers/share_links/intake.hpp"

namespace tolva::app {

void manage_start_states(commands::States &states) {
  states.manage(std::make_shared<maker_account::PendingSignIn>());
  states.manage(std::make_shared<microsoft::Pending>());
  states.manage(std::make_shared<servers::share_links::PendingShareLinks>());
  states.manage(std::make_shared<app::Startup>());
}

AppStates::AppStates() { manage_start_states(*this); }

void manage_launcher(commands::States &states, const std::shared_ptr<Launcher> &launcher) {
  if (states.find<Launcher>()) {
    return;
  }
  // Each part shares the launcher's lifetime.
  states.manage(launcher);
  states.manage(launcher->store);
  states.manage(std::shared_ptr<core::GameSlot>(launcher, &launcher->game));
  states.manage(std::shared_ptr<core::InstallOperations>(launcher, &launcher->operations));
  states.manage(std::shared_ptr<core::ReviewOperations>(launcher, &launcher->review_operations));
  // The account code resolves a Microsoft account through this, since it
  // cannot name the Microsoft chain above it.
  states.manage(microsoft::launch_refresher());
}

} // namespace tolva::app

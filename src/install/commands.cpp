#include "install/commands.hpp"

#include "install/manifest.hpp"
#include "store/store.hpp"

namespace tolva::install {

Json list_versions_command(const commands::CommandContext &context, const commands::Args &) {
  return list_versions(context.state<store::Store>());
}

} // namespace tolva::install

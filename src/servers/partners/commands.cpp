#include "servers/partners/commands.hpp"

#include "core/config.hpp"
#include "servers/partners/partners.hpp"
#include "servers/public_servers/maker_api.hpp"

namespace tolva::servers::partners {

Json launcher_partners_command(const commands::CommandContext &, const commands::Args &) {
  return write_partner_list(fetch_partners());
}

} // namespace tolva::servers::partners

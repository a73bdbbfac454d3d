/*
 * Constants naming the program; app_version and user_agent repeat one version number.
 */
#pragma once

namespace tolva::core {

inline constexpr const char *app_version = "0.4.18";
inline constexpr const char *product_name = "Tolva Launcher";
inline constexpr const char *user_agent = "tolva-launcher/0.4.18";

} // namespace tolva::core

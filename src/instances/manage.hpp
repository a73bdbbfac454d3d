// The bodies of the instance-list commands. Each takes the launcher state
// and its decoded arguments and gives the reply; a failure is an error whose
// `error_text` is the reply text.
#pragma once

#include "core/json.hpp"
#include "install/loader_kind.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolva::instances {

// The largest icon file accepted (512 KiB).
inline constexpr std::uint64_t icon_size_limit = 524288;

// `create_instance`: the new instance; records "instance_created".
Json create_instance(const store::Store &store, const std::string &name, const std::string &game,
                     install::LoaderKind loader, const std::optional<std::string> &loader_version);

// `delete_instance`: removes the folder, then the row; null.
Json delete_instance(const store::Store &store, std::int64_t id);

// `list_instances`: every instance in listing order.
Json list_instances(const store::Store &store);

// `set_instance_icon`: sets the custom icon from an image file, or removes
// it when no path is given; the updated instance.
Json set_instance_icon(const store::Store &store, std::int64_t id,
                       const std::optional<std::string> &image_path);

// The data URL of an icon file: checked to be a regular file of at most
// 512 KiB holding a PNG, JPEG or WebP image (known by its first bytes).
std::string icon_data_url(const std::filesystem::path &path);

// "image/png", "image/jpeg" or "image/webp" from the first bytes; nothing
// for anything else.
std::optional<std::string> image_media_type(std::string_view bytes);

} // namespace tolva::instances

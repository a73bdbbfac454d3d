#include "instances/manage.hpp"

#include "analytics/usage.hpp"
#include "core/clock.hpp"
#include "core/encoding.hpp"
#include "core/files.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"
#include "instances/leftovers.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::instances {

namespace fs = std::filesystem;

std::optional<std::string> image_media_type(std::string_view bytes) {
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) {
    return "image/png";
  }
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    return "image/jpeg";
  }
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

std::string icon_data_url(const fs::path &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    throw_errno();
  }
  // Only a regular file: a folder or a link is refused, and so is a pipe or
  // a device, whose read could block or never end.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > icon_size_limit) {
    throw failures::instance_icon_too_large();
  }
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) {
      throw failures::instance_icon_too_large(); // swapped for a link since the check
    }
    throw_errno();
  }
  if (::fstat(fd.get(), &st) != 0) {
    throw_errno();
  }
  if (!S_ISREG(st.st_mode)) {
    throw failures::instance_icon_too_large();
  }
  // One byte past the limit, so a file that grew after it was checked is
  // still caught by the size limit without reading it whole.
  const std::string bytes = core::read_up_to(fd.get(), icon_size_limit + 1);
  if (bytes.size() > icon_size_limit) {
    throw failures::instance_icon_too_large();
  }
  const auto media_type = image_media_type(bytes);
  if (!media_type) {
    throw failures::instance_icon_not_image();
  }
  return fmt::format("data:{};base64,{}", *media_type, core::base64_encode(bytes));
}

Json create_instance(const store::Store &store, const std::string &name, const std::string &game,
                     install::LoaderKind loader, const std::optional<std::string> &loader_version) {
  const std::int64_t created_at = core::system_clock().unix_seconds();
  const Instance created = store.with_db([&](store::Connection &conn) {
    return create_instance_row(conn, name, game, loader, loader_version, created_at);
  });
  Json data = Json::object();
  data["game"] = game;
  data["loader"] = install::to_string(loader);
  analytics::track_usage_event(store, "instance_created", std::move(data));
  return json::to_json(created);
}

Json delete_instance(const store::Store &store, std::int64_t id) {
  const auto instance =
      store.with_db([&](store::Connection &conn) { return get_instance(conn, id); });
  if (!instance) {
    throw failures::instance_id_unknown(id);
  }
  const std::filesystem::path dir = instance_dir(store.root, *instance);
  remove_instance_dir(store.root / "instances", dir);
  // What an install of it that never finished staged beside it goes too.
  remove_unfinished_staging(store.root, dir);
  store.with_db([&](store::Connection &conn) { delete_instance_row(conn, id); });
  return nullptr;
}

Json list_instances(const store::Store &store) {
  return json::to_json(
      store.with_db([](store::Connection &conn) { return list_instance_rows(conn); }));
}

Json set_instance_icon(const store::Store &store, std::int64_t id,
                       const std::optional<std::string> &image_path) {
  std::optional<std::string> data_url;
  if (image_path) {
    data_url = icon_data_url(*image_path);
  }
  return json::to_json(store.with_db(
      [&](store::Connection &conn) { return set_instance_custom_icon(conn, id, data_url); }));
}

} // namespace tolva::instances

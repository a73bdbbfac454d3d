#include "instances/files.hpp"

#include "commands/commands.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "failure_catalogue.hpp"
#include "instances/instance.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::instances {

namespace fs = std::filesystem;

namespace {

using core::DirHandle;

// The number of entries in the sub-folder `name` of the open folder; 0 when
// it cannot be read. Never follows a link.
std::uint64_t count_entries(int parent, const char *name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return 0;
  }
  std::uint64_t count = 0;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") {
      ++count;
    }
  }
  return count;
}

std::optional<std::int64_t> seconds_since_1970(const statx_timestamp &time) {
  if (time.tv_sec < 0) {
    return std::nullopt;
  }
  return time.tv_sec;
}

// The locale whose tables give the Unicode lower-case mapping; none when the
// system lacks it, and then only ASCII letters are lowered.
locale_t unicode_locale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// The full lower-case mapping: the simple mapping of the C library's Unicode
// tables plus the one unconditional mapping to two characters (U+0130).
std::string unicode_lower(std::string_view text) {
  const locale_t locale = unicode_locale();
  std::string out;
  out.reserve(text.size());
  for (char32_t c : core::utf8_scalars(text)) {
    if (c == U'\u0130') {
      core::append_utf8(out, U'i');
      core::append_utf8(out, U'\u0307');
    } else if (c < 0x80) {
      out.push_back(core::ascii_lower(static_cast<char>(c)));
    } else if (locale) {
      core::append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), locale)));
    } else {
      core::append_utf8(out, c);
    }
  }
  return out;
}

} // namespace

fs::path resolve_in_instance(const fs::path &instance_dir, std::string_view relative) {
  std::string normalized(relative);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  fs::path joined;
  try {
    joined = core::resolve_inside(instance_dir, normalized);
  } catch (const core::UnsafePath &refusal) {
    if (refusal.reason() == core::UnsafePath::Reason::leaves) {
      fail("{} leaves the instance directory", relative);
    }
    fail("{} resolves outside the instance directory", relative);
  }
  std::error_code error;
  fs::path real = fs::canonical(joined, error);
  return error ? joined : real;
}

std::string lowercase_name(std::string_view text) { return unicode_lower(text); }

const json::Record<InstanceFileEntry> &json_record(json::Tag<InstanceFileEntry>) {
  using E = InstanceFileEntry;
  static const json::Record<E> record{"InstanceFileEntry",
                                      json::required("name", &E::name),
                                      json::required("is_dir", &E::is_dir),
                                      json::optional("size", &E::size),
                                      json::optional("items", &E::items),
                                      json::optional("modified", &E::modified),
                                      json::optional("created", &E::created)};
  return record;
}

std::vector<InstanceFileEntry> list_instance_dir(const fs::path &instance_dir,
                                                 std::string_view path) {
  const fs::path target = resolve_in_instance(instance_dir, path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {};
  }
  DirHandle dir = with_context(fmt::format("reading {}", target.string()), [&] {
    DirHandle opened(::opendir(target.c_str()));
    if (!opened) {
      throw_errno();
    }
    return opened;
  });
  const int folder = ::dirfd(dir.get());
  std::vector<std::pair<std::string, InstanceFileEntry>> keyed;
  while (const dirent *raw = ::readdir(dir.get())) {
    const std::string_view name = raw->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    struct statx info {};
    if (::statx(folder, raw->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) !=
        0) {
      continue; // gone since the listing, or unreadable
    }
    InstanceFileEntry entry;
    entry.name = core::decode_utf8_lossy(name);
    entry.is_dir = S_ISDIR(info.stx_mode);
    if (entry.is_dir) {
      entry.items = count_entries(folder, raw->d_name);
    } else {
      entry.size = info.stx_size;
    }
    entry.modified = seconds_since_1970(info.stx_mtime);
    if (info.stx_mask & STATX_BTIME) {
      entry.created = seconds_since_1970(info.stx_btime);
    }
    std::string key = unicode_lower(entry.name);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
    if (a.second.is_dir != b.second.is_dir) {
      return a.second.is_dir;
    }
    return a.first < b.first;
  });
  std::vector<InstanceFileEntry> entries;
  entries.reserve(keyed.size());
  for (auto &item : keyed) {
    entries.push_back(std::move(item.second));
  }
  return entries;
}

std::string read_instance_file_tail(const fs::path &instance_dir, std::string_view path,
                                    std::uint64_t limit) {
  const fs::path target = resolve_in_instance(instance_dir, path);
  // A file listed a moment ago may be gone by now (the game rotates its
  // logs), or be one the launcher may not read: the player's to look at
  // again, not a fault.
  const auto unavailable = [&] {
    const int err = errno;
    with_context(failures::instance_file_unavailable(std::string(path)),
                 FailureMark{FailureKind::file_unavailable, std::string(path), 0, {}, 0, 0},
                 [&] { throw_errno(err); });
  };
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    unavailable();
  }
  if (!S_ISREG(st.st_mode)) {
    fail("{} is not a file", path);
  }
  // Non-blocking so a file swapped for a pipe since the check cannot hang
  // the open; the type is checked again on what was opened.
  core::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    unavailable();
  }
  if (::fstat(fd.get(), &st) != 0) {
    throw_errno();
  }
  if (!S_ISREG(st.st_mode)) {
    fail("{} is not a file", path);
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > limit && ::lseek(fd.get(), static_cast<off_t>(length - limit), SEEK_SET) < 0) {
    throw_errno();
  }
  // Less when the file shrank meanwhile.
  const std::string bytes =
      core::read_up_to(fd.get(), static_cast<std::size_t>(std::min(length, limit)));
  return core::decode_utf8_lossy(bytes);
}

fs::path instance_dir_by_id(const store::Store &store, std::int64_t id) {
  const std::optional<Instance> instance = find_instance(store, id);
  if (!instance) {
    throw failures::instance_id_unknown(id);
  }
  return instance_dir(store.root, *instance);
}

Json instance_files(const store::Store &store, std::int64_t id, const std::string &path) {
  const fs::path dir = instance_dir_by_id(store, id);
  return json::to_json(list_instance_dir(dir, path));
}

Json instance_file_tail(const store::Store &store, std::int64_t id, const std::string &path) {
  const fs::path dir = instance_dir_by_id(store, id);
  return read_instance_file_tail(dir, path, instance_tail_limit);
}

Json open_instance_path(const store::Store &store, std::int64_t id, const std::string &path) {
  const fs::path dir = instance_dir_by_id(store, id);
  const fs::path target = resolve_in_instance(dir, path);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    std::error_code error;
    fs::create_directories(target, error);
    if (error) {
      throw OsError(error, error.message());
    }
  }
  // The path's own bytes: on this system a file name is bytes, and a
  // replaced character would name another file.
  commands::open_with_default_handler(fs::absolute(target).string());
  return nullptr;
}

} // namespace tolva::instances

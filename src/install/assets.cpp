#include "install/assets.hpp"

#include "core/digest.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/unicode.hpp"
#include "install/spec.hpp"
#include "install/utilities.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolva::install {

namespace fs = std::filesystem;

namespace {

struct RawObject {
  std::optional<std::string> hash; // when given as text
  std::optional<std::uint64_t> size;
  bool usable_record = false; // the entry was an object
};

RawObject read_object(json::Input &in) {
  RawObject out;
  if (in.peek() != json::Kind::object) {
    in.skip();
    return out;
  }
  out.usable_record = true;
  in.begin_object();
  for (;;) {
    const std::optional<std::string_view> key = in.next_key();
    if (!key) {
      break;
    }
    if (*key == "hash") {
      out.hash.reset();
      if (in.peek() == json::Kind::string) {
        out.hash = std::string(in.read_string());
      } else {
        in.skip();
      }
    } else if (*key == "size") {
      out.size.reset();
      if (in.peek() == json::Kind::number) {
        json::Number n = in.read_number();
        if (n.type == json::Number::Type::unsigned_integer) {
          out.size = n.u;
        }
      } else {
        in.skip();
      }
    } else {
      in.skip();
    }
  }
  in.end_object();
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Lower-cases a 40-digit hash where it lies; false when it is not one.
bool normalise_hash(std::string &text) {
  if (text.size() != 40) {
    return false;
  }
  for (char &c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return std::ranges::all_of(text, is_hex);
}

} // namespace

std::optional<std::string> asset_hash(std::string_view text) {
  std::string out(text);
  if (!normalise_hash(out)) {
    return std::nullopt;
  }
  return out;
}

AssetIndexObjects parse_asset_index(std::string_view bytes) {
  json::TextInput in(bytes);
  // The entries as read; sorted below, which costs far less than a map of
  // thousands of names built one node at a time.
  std::optional<std::vector<std::pair<std::string, RawObject>>> objects;
  if (in.peek() == json::Kind::object) {
    in.begin_object();
    while (auto key = in.next_key()) {
      if (*key != "objects") {
        in.skip();
        continue;
      }
      objects.reset();
      if (in.peek() != json::Kind::object) {
        in.skip();
        continue;
      }
      std::vector<std::pair<std::string, RawObject>> read;
      in.begin_object();
      while (auto name = in.next_key()) {
        std::string owned(*name);
        RawObject object = read_object(in);
        read.emplace_back(std::move(owned), std::move(object));
      }
      in.end_object();
      objects = std::move(read);
    }
    in.end_object();
  } else {
    in.skip();
  }
  in.finish();
  if (!objects) {
    throw Error("no objects");
  }
  // The byte order of names; a repeated name keeps its last entry (the
  // stable sort leaves it last among its equals).
  auto &entries = *objects;
  std::ranges::stable_sort(entries, {}, &std::pair<std::string, RawObject>::first);
  AssetIndexObjects out;
  out.objects.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) {
      continue;
    }
    std::pair<std::string, RawObject> &entry = entries[i];
    std::optional<std::string> &hash = entry.second.hash;
    if (!hash || !normalise_hash(*hash)) {
      ++out.skipped;
      continue;
    }
    out.objects.push_back(AssetObject{std::move(entry.first), std::move(*hash), entry.second.size});
  }
  if (out.skipped > 0) {
    core::logger("install")->warn("asset index: {} entries without a 40-digit hash skipped",
                                  out.skipped);
  }
  return out;
}

std::string asset_object_url(std::string_view resources_base, std::string_view hash) {
  return fmt::format("{}/{}/{}", resources_base, hash.substr(0, 2), hash);
}

fs::path asset_store_path(const fs::path &store_dir, std::string_view hash) {
  return store_dir / "assets" / std::string(hash.substr(0, 2)) / std::string(hash);
}

namespace {

bool is_regular_nofollow(const fs::path &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An object's destination that is not its store file: a copy made where
// linking failed still counts when its content has the object's hash (the
// name); anything else was put there by someone else, or by a download that
// went wrong, and is replaced.
bool holds_object(const fs::path &target, std::string_view hash) {
  if (!is_regular_nofollow(target)) {
    return false;
  }
  try {
    return core::ascii_lower(core::file_digest_hex(target, core::DigestKind::sha1)) ==
           core::ascii_lower(hash);
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace

AssetPlacement place_asset_objects(const fs::path &store_dir,
                                   const std::vector<AssetObject> &objects,
                                   const fs::path &assets_dir,
                                   const std::unordered_set<std::string_view> *stored) {
  AssetPlacement placed;
  std::set<std::string> made; // hh folders known to exist
  const fs::path objects_dir = assets_dir / "objects";
  const fs::path store_objects = store_dir / "assets";
  // Both folders are opened once and every object is looked at and linked by
  // its "hh/hash" below them: a re-install looks at thousands of objects,
  // and the kernel then walks two components of each name, not the whole
  // path. A folder that cannot be opened is reached by whole paths.
  auto open_folder = [](const fs::path &folder) {
    return core::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  };
  core::UniqueFd objects_fd = open_folder(objects_dir);
  const core::UniqueFd store_fd = open_folder(store_objects);
  std::string rel;
  auto target_path = [&] { return objects_dir / rel; };
  auto source_path = [&] { return store_objects / rel; };
  auto look_at_target = [&](struct stat &st) {
    return objects_fd ? ::fstatat(objects_fd.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                      : ::lstat(target_path().c_str(), &st) == 0;
  };
  auto look_at_source = [&](struct stat &st) {
    return store_fd ? ::fstatat(store_fd.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                    : ::lstat(source_path().c_str(), &st) == 0;
  };
  auto link_source = [&] {
    return objects_fd && store_fd
               ? ::linkat(store_fd.get(), rel.c_str(), objects_fd.get(), rel.c_str(), 0) == 0
               : ::link(source_path().c_str(), target_path().c_str()) == 0;
  };
  // A placement is mostly all new (a first install) or all there (a
  // re-install): while the last object had to be linked, the next is linked
  // without looking at its destination first, and the link's own failure
  // says when one is there after all.
  bool linking = false;
  for (const auto &object : objects) {
    rel.assign(object.hash, 0, 2);
    rel += '/';
    rel += object.hash;
    // The destination is there: the usual case, a link placed before, costs
    // one test: objects are linked from the store and from nowhere else, so
    // a file of the object's size that is linked elsewhere still shares the
    // store copy. A lone file was copied or put there by someone else and is
    // looked at.
    auto place_over = [&](const struct stat &placed_st) {
      linking = false;
      if (S_ISREG(placed_st.st_mode) && placed_st.st_nlink > 1 &&
          (!object.size || static_cast<std::uint64_t>(placed_st.st_size) == *object.size)) {
        ++placed.present;
        return;
      }
      struct stat store_st {};
      if (!look_at_source(store_st) || !S_ISREG(store_st.st_mode) ||
          (store_st.st_dev == placed_st.st_dev && store_st.st_ino == placed_st.st_ino)) {
        ++placed.present;
        return;
      }
      const fs::path source = source_path();
      const fs::path target = target_path();
      if (core::replace_with_link(source, target)) {
        ++placed.linked;
      } else if (holds_object(target, object.hash)) {
        ++placed.present;
      } else {
        core::replace_file_with_copy(source, target, {0644, false});
        ++placed.copied;
      }
    };
    struct stat placed_st {};
    if (!linking && look_at_target(placed_st)) {
      place_over(placed_st);
      continue;
    }
    // A copy this install's set wrote itself is a regular file already.
    const bool known_regular = stored && stored->contains(object.hash);
    struct stat source_st {};
    if (!known_regular && (!look_at_source(source_st) || !S_ISREG(source_st.st_mode))) {
      if (linking && look_at_target(placed_st)) {
        place_over(placed_st);
      } else {
        ++placed.missing;
      }
      continue;
    }
    if (made.insert(object.hash.substr(0, 2)).second) {
      // Below the opened folder, one mkdir makes it; the whole path is
      // walked only without that folder or when the mkdir fails.
      const std::string folder = rel.substr(0, 2);
      if (!objects_fd ||
          (::mkdirat(objects_fd.get(), folder.c_str(), 0755) != 0 && errno != EEXIST)) {
        std::error_code ec;
        fs::create_directories(objects_dir / folder, ec);
        if (ec) {
          throw OsError(ec, ec.message());
        }
      }
      if (!objects_fd) {
        objects_fd = open_folder(objects_dir);
      }
    }
    if (link_source()) {
      ++placed.linked;
      linking = true;
      continue;
    }
    if (errno == EEXIST) {
      if (linking && look_at_target(placed_st)) {
        place_over(placed_st);
      } else {
        ++placed.present;
      }
      continue;
    }
    if (known_regular && errno == ENOENT) {
      ++placed.missing; // gone from the store since the set wrote it
      continue;
    }
    core::replace_file_with_copy(source_path(), target_path(), {0644, false});
    ++placed.copied;
    linking = true;
  }
  return placed;
}

void write_asset_index_copy(std::string_view id, std::string_view index_bytes,
                            const fs::path &assets_dir) {
  if (!is_plain_name(id)) {
    fail("asset index id {} is not a plain file name", id);
  }
  const fs::path indexes = assets_dir / "indexes";
  std::error_code ec;
  fs::create_directories(indexes, ec);
  if (ec) {
    throw OsError(ec, ec.message());
  }
  try {
    write_replacing(indexes / fmt::format("{}.json", id), index_bytes);
  } catch (const std::exception &e) {
    // The OS error alone, as the other steps of this placement report it.
    if (const auto *os = find_in_chain<OsError>(e)) {
      throw OsError(os->code(), os->what());
    }
    throw;
  }
}

bool renew_asset_index_copy(std::string_view id, const fs::path &store_copy,
                            std::string_view index_bytes, const fs::path &assets_dir) {
  if (!is_plain_name(id)) {
    fail("asset index id {} is not a plain file name", id);
  }
  const fs::path target = assets_dir / "indexes" / fmt::format("{}.json", id);
  struct stat source {};
  const bool dated = ::stat(store_copy.c_str(), &source) == 0 && S_ISREG(source.st_mode);
  struct stat copy {};
  if (dated && ::lstat(target.c_str(), &copy) == 0 && S_ISREG(copy.st_mode) &&
      copy.st_size == source.st_size && copy.st_mtim.tv_sec == source.st_mtim.tv_sec &&
      copy.st_mtim.tv_nsec == source.st_mtim.tv_nsec) {
    return false;
  }
  write_asset_index_copy(id, index_bytes, assets_dir);
  if (dated) {
    // The copy carries the store copy's time, so the next install can tell
    // it is that file's bytes without reading either.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

AssetPlacement read_asset_index(const fs::path &store_dir, std::string_view id,
                                std::string_view index_bytes, const fs::path &assets_dir) {
  write_asset_index_copy(id, index_bytes, assets_dir);
  AssetIndexObjects parsed;
  try {
    parsed = parse_asset_index(index_bytes);
  } catch (const json::ReadError &) {
    throw;
  } catch (const Error &) {
    throw Error("asset index has no objects");
  }
  return place_asset_objects(store_dir, parsed.objects, assets_dir);
}

} // namespace tolva::install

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
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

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
  while (auto key = in.next_key()) {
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

} // namespace

std::optional<std::string> asset_hash(std::string_view text) {
  if (text.size() != 40) {
    return std::nullopt;
  }
  std::string out = core::ascii_lower(text);
  if (!std::ranges::all_of(out, is_hex)) {
    return std::nullopt;
  }
  return out;
}

AssetIndexObjects parse_asset_index(std::string_view bytes) {
  json::TextInput in(bytes);
  // A repeated name keeps its last entry; the map gives the byte order of names.
  std::optional<std::map<std::string, RawObject>> objects;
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
      std::map<std::string, RawObject> read;
      in.begin_object();
      while (auto name = in.next_key()) {
        std::string owned(*name);
        read.insert_or_assign(std::move(owned), read_object(in));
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
  AssetIndexObjects out;
  out.objects.reserve(objects->size());
  for (auto &[name, raw] : *objects) {
    std::optional<std::string> hash = raw.hash ? asset_hash(*raw.hash) : std::nullopt;
    if (!hash) {
      ++out.skipped;
      continue;
    }
    out.objects.push_back(AssetObject{name, std::move(*hash), raw.size});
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
                                   const fs::path &assets_dir) {
  AssetPlacement placed;
  std::set<std::string> made; // hh folders known to exist
  const fs::path objects_dir = assets_dir / "objects";
  // A placement is mostly all new (a first install) or all there (a
  // re-install): while the last object had to be linked, the next is linked
  // without looking at its destination first, and the link's own failure
  // says when one is there after all.
  bool linking = false;
  for (const auto &object : objects) {
    std::string prefix = object.hash.substr(0, 2);
    fs::path folder = objects_dir / prefix;
    fs::path target = folder / object.hash;
    fs::path source = asset_store_path(store_dir, object.hash);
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
      if (::lstat(source.c_str(), &store_st) != 0 || !S_ISREG(store_st.st_mode) ||
          (store_st.st_dev == placed_st.st_dev && store_st.st_ino == placed_st.st_ino)) {
        ++placed.present;
        return;
      }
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
    if (!linking && ::lstat(target.c_str(), &placed_st) == 0) {
      place_over(placed_st);
      continue;
    }
    if (!is_regular_nofollow(source)) {
      if (linking && ::lstat(target.c_str(), &placed_st) == 0) {
        place_over(placed_st);
      } else {
        ++placed.missing;
      }
      continue;
    }
    if (made.insert(prefix).second) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) {
        throw OsError(ec, ec.message());
      }
    }
    if (::link(source.c_str(), target.c_str()) == 0) {
      ++placed.linked;
      linking = true;
      continue;
    }
    if (errno == EEXIST) {
      if (linking && ::lstat(target.c_str(), &placed_st) == 0) {
        place_over(placed_st);
      } else {
        ++placed.present;
      }
      continue;
    }
    core::replace_file_with_copy(source, target, {0644, false});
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

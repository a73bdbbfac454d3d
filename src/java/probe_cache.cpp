/*
 * Wraps a probe with a memory in the store's database. A call stamps the program's file, looks for
 * a kept record with the same stamp, and on a miss runs the inner probe and writes its answer back
 * under the same key. The database is an aid here: errors in reading or writing it are logged and
 * the probe's answer still goes out.
 */
#include "java/probe_cache.hpp"

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "store/app_state.hpp"
#include "store/store.hpp"

#include <sys/stat.h>

namespace tolva::java {

namespace fs = std::filesystem;

namespace {

// What identifies the program's file: a replaced or updated runtime changes
// at least one of these.
Json file_stamp(const fs::path &program) {
  // stat follows links, so the stamp describes the program that would run, not a link leading to
  // it.
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) {
    return nullptr;
  }
  return Json{{"dev", static_cast<std::uint64_t>(info.st_dev)},
              {"ino", static_cast<std::uint64_t>(info.st_ino)},
              {"size", static_cast<std::int64_t>(info.st_size)},
              {"mtime_ns", static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                               info.st_mtim.tv_nsec}};
}

std::optional<JavaInstallation> remembered(const Json &kept, const Json &stamp,
                                           const fs::path &program) {
  // A record without a stamp reads as null, which cannot match, because the caller has already
  // dealt with a null stamp. Text that did not parse is no object and counts as a miss too.
  if (!kept.is_object() || kept.value("stamp", Json()) != stamp) {
    return std::nullopt;
  }
  const Json &major = kept.value("major", Json());
  const Json &banner = kept.value("banner", Json());
  // The types are checked before get, which would throw on a mismatch.
  if (!major.is_number_unsigned() || !banner.is_string()) {
    return std::nullopt;
  }
  return JavaInstallation{program, major.get<std::uint32_t>(), banner.get<std::string>()};
}

} // namespace

std::string probe_state_key(const fs::path &program) { return "java_probe:" + program.string(); }

JavaProbe remembered_java_probe(const store::Store &store, JavaProbe probe) {
  return [&store, probe = std::move(probe)](
             const fs::path &program,
             std::chrono::milliseconds limit) -> std::optional<JavaInstallation> {
    // Taken before the probe runs: if the file is replaced meanwhile, the answer is kept under the
    // old stamp and the next call probes again.
    const Json stamp = file_stamp(program);
    if (stamp.is_null()) {
      return probe(program, limit);
    }
    const std::string key = probe_state_key(program);
    try {
      const auto text =
          store.with_db([&](store::Connection &conn) { return store::read_app_state(conn, key); });
      if (text) {
        if (auto hit = remembered(json::parse_or_discarded(*text), stamp, program)) {
          return hit;
        }
      }
    } catch (const std::exception &error) {
      core::logger("java")->warn("reading the remembered probe of {}: {}", program.string(),
                                 error.what());
    }
    auto installation = probe(program, limit);
    if (installation) {
      const Json kept{
          {"stamp", stamp}, {"major", installation->major}, {"banner", installation->banner}};
      try {
        store.with_db(
            [&](store::Connection &conn) { store::write_app_state(conn, key, kept.dump()); });
      } catch (const std::exception &error) {
        core::logger("java")->warn("remembering the probe of {}: {}", program.string(),
                                   error.what());
      }
    }
    return installation;
  };
}

} // namespace tolva::java

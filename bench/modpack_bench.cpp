// A mid-size modpack installed through the headless bridge, against curl.
//
// The pack is shaped like a real one: 211 files of 363 MB in all (the largest
// 90 MB, the rest from a few KB to a few MB) that its manifest downloads from
// Modrinth's file host, served by nginx on 127.0.0.1 as the mirror, plus 50
// override files in the archive. The pack's game version is a tiny one,
// installed before the clock starts, so the lines measure the pack alone:
//   modpack_install      `modpack_install` of the archive on disk into a new
//                        instance, against curl --parallel --parallel-max 16
//                        fetching the same files plus `unzip -o` of the
//                        overrides (target: at most 0.8x quiet);
//   modpack_remote       `modpack_install_remote` of a Modrinth release of the
//                        same pack, end to end: its project and version from
//                        the API, the archive from the file host, then the
//                        rest; against curl fetching the archive, then the
//                        same as above (target: at most 0.8x quiet);
//   modpack_peak_memory  the launcher's peak resident size above its idle size
//                        (target: at most 64 MiB).
// Each row runs in interleaved pairs (TOLVA_BENCH_ROUNDS, 5 by default), the
// order alternating, each of ours on an empty file store; a line gives both
// medians, the median of the pairs' ratios and the load average, then both
// sides' processor time (user + system) and each pair's ratios.
// Needs nginx-light, curl and unzip (bench/setup).
//
// Usage: modpack_bench [work folder]
#include "bench_bridge.hpp"
#include "bench_support.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/zip_writer.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;
using namespace tolva;
using bench::seconds_since;
using bench::SteadyClock;

namespace {

constexpr std::size_t pack_files = 211;
constexpr std::uint64_t pack_bytes = 363ull * 1000 * 1000;
constexpr std::uint64_t largest = 90ull * 1000 * 1000;
constexpr std::size_t override_files = 50;

void write_bytes(const fs::path &path, const std::string &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sizes of the downloaded files: one of 90 MB, the others falling off
// geometrically so that a handful are large and most are small, 363 MB in all.
std::vector<std::uint64_t> file_sizes() {
  std::vector<std::uint64_t> sizes{largest};
  std::vector<double> weights;
  double sum = 0;
  for (std::size_t i = 1; i < pack_files; ++i) {
    weights.push_back(1.0 / (1.0 + static_cast<double>(i) * 0.35));
    sum += weights.back();
  }
  const double rest = static_cast<double>(pack_bytes - largest);
  for (double weight : weights) {
    sizes.push_back(std::max<std::uint64_t>(4096, static_cast<std::uint64_t>(rest * weight / sum)));
  }
  return sizes;
}

// A game version without libraries whose client and one asset nginx serves.
void write_tiny_version(const fs::path &www, const std::string &base, bench::Bytes &bytes) {
  const std::string client = bytes.next(20'000);
  write_bytes(www / "data/client.jar", client);
  const std::string object = bytes.next(100);
  const std::string hash = core::sha1_hex(object);
  write_bytes(www / hash.substr(0, 2) / hash, object);
  const std::string index =
      Json{{"objects", {{"a/b.bin", {{"hash", hash}, {"size", object.size()}}}}}}.dump();
  write_bytes(www / "meta/indexes/b.json", index);
  const std::string version = Json{{"id", "bench-1"},
                                   {"type", "release"},
                                   {"mainClass", "bench.Main"},
                                   {"arguments", {{"game", Json::array()}, {"jvm", Json::array()}}},
                                   {"assetIndex",
                                    {{"id", "b"},
                                     {"sha1", core::sha1_hex(index)},
                                     {"size", index.size()},
                                     {"totalSize", object.size()},
                                     {"url", base + "/meta/indexes/b.json"}}},
                                   {"assets", "b"},
                                   {"downloads",
                                    {{"client",
                                      {{"sha1", core::sha1_hex(client)},
                                       {"size", client.size()},
                                       {"url", base + "/data/client.jar"}}}}},
                                   {"libraries", Json::array()},
                                   {"releaseTime", "2024-01-01T00:00:00+00:00"},
                                   {"time", "2024-01-01T00:00:00+00:00"}}
                                  .dump();
  write_bytes(www / "meta/v1/bench-1.json", version);
  write_bytes(www / "meta/mc/game/version_manifest_v2.json",
              Json{{"latest", {{"release", "bench-1"}, {"snapshot", "bench-1"}}},
                   {"versions",
                    {{{"id", "bench-1"},
                      {"type", "release"},
                      {"url", base + "/meta/v1/bench-1.json"},
                      {"sha1", core::sha1_hex(version)},
                      {"time", "2024-01-01T00:00:00+00:00"},
                      {"releaseTime", "2024-01-01T00:00:00+00:00"}}}}}
                  .dump());
}

struct Pack {
  fs::path archive;
  std::vector<std::string> paths; // below the web root, for curl
  std::string archive_path;       // the archive below the web root
};

constexpr const char *pack_project = "benchpack";
constexpr const char *pack_version = "benchpack-1";

// The archive as the file of a Modrinth release: the project and version
// documents below "modrinth_api" (where the test settings point the API), the
// archive below the mirror's copy of the file host.
void serve_release(const fs::path &www, Pack &pack) {
  std::ifstream in(pack.archive, std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name =
      std::string("data/") + pack_project + "/versions/" + pack_version + "/bench.mrpack";
  pack.archive_path = "mirror/modrinth-cdn/" + name;
  write_bytes(www / pack.archive_path, archive);
  const Json project{{"id", pack_project},
                     {"slug", pack_project},
                     {"title", "Bench Pack"},
                     {"icon_url", nullptr},
                     {"project_type", "modpack"},
                     {"description", "A bench pack"},
                     {"body", ""},
                     {"categories", Json::array()},
                     {"additional_categories", Json::array()},
                     {"downloads", 1},
                     {"followers", 1},
                     {"game_versions", Json::array()},
                     {"loaders", Json::array()},
                     {"client_side", "required"},
                     {"server_side", "optional"},
                     {"issues_url", nullptr},
                     {"source_url", nullptr},
                     {"wiki_url", nullptr},
                     {"discord_url", nullptr},
                     {"gallery", Json::array()}};
  write_bytes(www / "modrinth_api/project" / pack_project, project.dump());
  const Json file{
      {"url", "https://cdn.modrinth.com/" + name},
      {"filename", "bench.mrpack"},
      {"primary", true},
      {"size", archive.size()},
      {"hashes", {{"sha1", core::sha1_hex(archive)}, {"sha512", core::sha512_hex(archive)}}}};
  const Json version{{"id", pack_version},
                     {"project_id", pack_project},
                     {"name", "Bench Pack 1.0.0"},
                     {"version_number", "1.0.0"},
                     {"version_type", "release"},
                     {"loaders", Json::array()},
                     {"game_versions", Json::array()},
                     {"dependencies", Json::array()},
                     {"files", Json::array({file})},
                     {"date_published", "2024-01-01T00:00:00Z"},
                     {"changelog", nullptr},
                     {"featured", false},
                     {"status", "listed"}};
  write_bytes(www / "modrinth_api/version" / pack_version, version.dump());
}

// The files below "mirror/modrinth-cdn/data" (where the mirror keeps
// Modrinth's file host) and the archive whose manifest names them.
Pack build_pack(const fs::path &work, const fs::path &www, bench::Bytes &bytes) {
  Pack pack;
  Json files = Json::array();
  std::size_t i = 0;
  for (std::uint64_t size : file_sizes()) {
    const std::string name = "mods/mod-" + std::to_string(i++) + ".jar";
    const std::string content = bytes.next(size);
    const std::string rel = "mirror/modrinth-cdn/data/" + name;
    write_bytes(www / rel, content);
    pack.paths.push_back(rel);
    files.push_back(
        {{"path", name},
         {"hashes", {{"sha1", core::sha1_hex(content)}, {"sha512", core::sha512_hex(content)}}},
         {"downloads", {"https://cdn.modrinth.com/data/" + name}},
         {"fileSize", size}});
  }
  const Json manifest{{"formatVersion", 1},   {"game", "minecraft"},
                      {"versionId", "1.0.0"}, {"name", "Bench Pack"},
                      {"files", files},       {"dependencies", {{"minecraft", "bench-1"}}}};
  pack.archive = work / "bench.mrpack";
  test::ZipWriter writer(pack.archive);
  writer.add("modrinth.index.json", manifest.dump());
  for (std::size_t k = 0; k < override_files; ++k) {
    writer.add("overrides/config/file-" + std::to_string(k) + ".toml",
               bytes.next(2'000 + (k * 977) % 40'000));
  }
  writer.close();
  serve_release(www, pack);
  return pack;
}

Json launcher_config(const std::string &base, int port) {
  Json out = bench::service_bases(base);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  out["mirror_bases"] = Json::array({base + "/mirror"});
  out["piston_meta_base"] = base + "/meta";
  out["resources_base"] = base;
  for (const char *key : {"piston_meta_host", "piston_data_host", "assets_host"}) {
    out[key] = host;
  }
  out["reveal_delay_ms"] = 600000;
  return out;
}

// The reference: curl fetching the archive first when `remote`, then the
// pack's files, then unzip of the overrides.
bench::Measure reference(const fs::path &work, const std::string &base, const Pack &pack,
                         bool remote) {
  bench::Measure took;
  if (remote) {
    took = took + bench::run_curl(work, base, {pack.archive_path});
  }
  took = took + bench::run_curl(work, base, pack.paths);
  const fs::path out = work / "unzip-out";
  fs::remove_all(out);
  fs::create_directories(out);
  core::ProcessOptions options;
  options.program = "unzip";
  options.args = {"unzip", "-o", "-q", pack.archive.string(), "overrides/*", "-d", out.string()};
  options.null_stdin = true;
  took = took + bench::timed_run(options, "unzip");
  fs::remove_all(out);
  fs::remove_all(work / "curl-out");
  return took;
}

} // namespace

int main(int argc, char **argv) try {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tolva-modpack-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  const int port = bench::free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const fs::path www = work / "www";
  bench::Bytes bytes;
  write_tiny_version(www, base, bytes);
  const Pack pack = build_pack(work, www, bytes);
  std::fprintf(stderr, "%zu files of %.1f MB and %zu overrides under %s\n", pack.paths.size(),
               static_cast<double>(pack_bytes) / 1e6, override_files, work.c_str());
  auto nginx = bench::start_nginx(work, www, port);

  bench::HeadlessLauncher launcher =
      bench::start_headless_launcher(work / "home", launcher_config(base, port));
  // A failing round still ends the launcher, whose output thread must be
  // joined before it goes.
  try {
    launcher.call("app_version", Json::object());
    const pid_t pid = launcher.process.pid();
    const std::uint64_t idle_kib = bench::proc_value(pid, "status", "VmRSS:");
    // The game version first, so the pack's own work is what is timed.
    Json warm =
        launcher.call("install", {{"spec", {{"game", "bench-1"}}}, {"operationId", "warm"}});
    if (!warm.value("ok", false)) {
      throw std::runtime_error("the game version did not install: " + warm.dump());
    }

    // Interleaved pairs, the order alternating; each of ours installs into a
    // new instance from an empty file store.
    std::uint64_t peak_kib = 0;
    const int rounds = bench::bench_rounds(5);
    auto run_row = [&](const char *row, bool remote) {
      bench::PairedRow paired(row, remote ? "curl16+curl16+unzip" : "curl16+unzip",
                              "ratio<=0.8 quiet");
      for (int round = 0; round < rounds; ++round) {
        auto mine = [&] {
          const std::string id = std::string(row) + "-" + std::to_string(round);
          Json args{{"name", id}, {"optionalPaths", Json::array()}, {"operationId", id}};
          if (remote) {
            args["project"] = pack_project;
            args["versionId"] = pack_version;
          } else {
            args["source"] = pack.archive.string();
          }
          ::sync(); // earlier rounds' writeback must not land in this one
          Json reply;
          paired.ours(bench::measure_process(pid, [&] {
            reply = launcher.call(remote ? "modpack_install_remote" : "modpack_install", args);
          }));
          if (!reply.value("ok", false)) {
            throw std::runtime_error(std::string(row) + " failed: " + reply.dump());
          }
          peak_kib = std::max(peak_kib, bench::proc_value(pid, "status", "VmHWM:"));
          fs::remove_all(work / "home/root/store/modrinth-cdn");
          launcher.call("delete_instance", {{"id", reply["value"]["instance"]["id"]}});
        };
        if (round % 2 == 0) {
          paired.ref(reference(work, base, pack, remote));
          mine();
        } else {
          mine();
          paired.ref(reference(work, base, pack, remote));
        }
        paired.print_last_pair();
      }
      paired.print();
    };
    run_row("modpack_install", false);
    run_row("modpack_remote", true);
    std::printf("%-20s %8.1fMiB above idle (idle %.1f MiB, peak %.1f MiB) target<=64MiB\n",
                "modpack_peak_memory", static_cast<double>(peak_kib - idle_kib) / 1024,
                static_cast<double>(idle_kib) / 1024, static_cast<double>(peak_kib) / 1024);
  } catch (...) {
    launcher.stop();
    throw;
  }
  launcher.stop();
  nginx.terminate_then_kill(std::chrono::seconds(5));
  fs::remove_all(work);
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "modpack_bench: %s\n", e.what());
  return 1;
}

// A mid-size modpack installed through the headless bridge, against curl.
//
// The pack is shaped like a real one: 211 files of 363 MB in all (the largest
// 90 MB, the rest from a few KB to a few MB) that its manifest downloads from
// Modrinth's file host, served by nginx on 127.0.0.1 as the mirror, plus 50
// override files in the archive. The pack's game version is a tiny one,
// installed before the clock starts, so the line measures the pack alone:
//   modpack_install      `modpack_install` into a new instance, against curl
//                        --parallel --parallel-max 16 fetching the same files
//                        plus `unzip -o` of the overrides (target: at most 1.2x);
//   modpack_peak_memory  the launcher's peak resident size above its idle size
//                        (target: at most 64 MiB).
// Needs nginx-light, curl and unzip (bench/setup).
//
// Usage: modpack_bench [work folder]
#include "bench_bridge.hpp"
#include "bench_support.hpp"
#include "core/config.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/zip.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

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
};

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
  core::ZipWriter writer(pack.archive);
  writer.add("modrinth.index.json", manifest.dump());
  for (std::size_t k = 0; k < override_files; ++k) {
    writer.add("overrides/config/file-" + std::to_string(k) + ".toml",
               bytes.next(2'000 + (k * 977) % 40'000));
  }
  writer.close();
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

// The reference: curl fetching the same files, then unzip of the overrides.
double reference(const fs::path &work, const std::string &base, const Pack &pack) {
  double took = bench::run_curl(work, base, pack.paths);
  const fs::path out = work / "unzip-out";
  fs::remove_all(out);
  fs::create_directories(out);
  core::ProcessOptions options;
  options.program = "unzip";
  options.args = {"unzip", "-o", "-q", pack.archive.string(), "overrides/*", "-d", out.string()};
  options.null_stdin = true;
  auto start = SteadyClock::now();
  auto status = core::Process::spawn(options).wait();
  took += seconds_since(start);
  if (!status.success()) {
    throw std::runtime_error("unzip failed: " + status.describe());
  }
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
  launcher.call("app_version", Json::object());
  const pid_t pid = launcher.process.pid();
  const std::uint64_t idle_kib = bench::proc_value(pid, "status", "VmRSS:");
  // The game version first, so the pack's own work is what is timed.
  Json warm = launcher.call("install", {{"spec", {{"game", "bench-1"}}}, {"operationId", "warm"}});
  if (!warm.value("ok", false)) {
    throw std::runtime_error("the game version did not install: " + warm.dump());
  }

  // Interleaved rounds; each of ours installs into a new instance.
  std::vector<double> ours;
  std::vector<double> theirs;
  std::uint64_t peak_kib = 0;
  for (int round = 0; round < 3; ++round) {
    theirs.push_back(reference(work, base, pack));
    ::sync();
    auto start = SteadyClock::now();
    Json reply =
        launcher.call("modpack_install", {{"source", pack.archive.string()},
                                          {"name", "Bench " + std::to_string(round)},
                                          {"optionalPaths", Json::array()},
                                          {"operationId", "bench-" + std::to_string(round)}});
    ours.push_back(seconds_since(start));
    if (!reply.value("ok", false)) {
      throw std::runtime_error("modpack_install failed: " + reply.dump());
    }
    peak_kib = std::max(peak_kib, bench::proc_value(pid, "status", "VmHWM:"));
    // The next round starts from an empty store again, as the first did.
    fs::remove_all(work / "home/root/store/modrinth-cdn");
    launcher.call("delete_instance", {{"id", reply["value"]["instance"]["id"]}});
  }
  std::ranges::sort(ours);
  std::ranges::sort(theirs);
  const double mine = ours[ours.size() / 2];
  const double ref = theirs[theirs.size() / 2];
  std::printf("%-20s %9.3fs %9.3fs %7.2f %s\n", "modpack_install", mine, ref, mine / ref,
              "ratio<=1.2");
  std::printf("%-20s %8.1fMiB above idle (idle %.1f MiB, peak %.1f MiB) target<=64MiB\n",
              "modpack_peak_memory", static_cast<double>(peak_kib - idle_kib) / 1024,
              static_cast<double>(idle_kib) / 1024, static_cast<double>(peak_kib) / 1024);
  launcher.stop();
  nginx.terminate_then_kill(std::chrono::seconds(5));
  fs::remove_all(work);
  return 0;
} catch (const std::exception &e) {
  std::fprintf(stderr, "modpack_bench: %s\n", e.what());
  return 1;
}

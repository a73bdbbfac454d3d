// Reading a large version-file-like document with the record binder, against
// nlohmann's tree parser on the same bytes. Prints the ratio at the end.
//
//   cmake --build build/test --target bench_record && build/test/bench/bench_record

#include "core/record.hpp"
#include "install/version.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace tolva;

// The version file is read into the install module's own records, so the
// bench measures what an install runs.
using install::Version;

// The asset index through the binder (the install reads it by hand).
struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

// The tag only selects this overload by type. The record is built on the first call and shared
// afterwards, so later reads do not pay for building it.
const json::Record<AssetObject> &json_record(json::Tag<AssetObject>) {
  static const json::Record<AssetObject> record{"AssetObject",
                                                json::required("hash", &AssetObject::hash),
                                                json::required("size", &AssetObject::size)};
  return record;
}

// Maps each asset's name to its hash and size. The map is unordered, so the order of the document
// is not kept.
struct AssetIndex {
  std::unordered_map<std::string, AssetObject> objects;
};

const json::Record<AssetIndex> &json_record(json::Tag<AssetIndex>) {
  static const json::Record<AssetIndex> record{"AssetIndex",
                                               json::required("objects", &AssetIndex::objects)};
  return record;
}

// Gives 16 + 16 + 8 = 40 hex digits, the length of a SHA-1. The mask is needed because a format
// width is only a minimum: an unmasked 64-bit value could print up to 16 digits in the last group.
std::string hex_digest(std::mt19937_64 &random) {
  return fmt::format("{:016x}{:016x}{:08x}", random(), random(), random() & 0xFFFFFFFF);
}

// About 5 MB: a version file whose libraries carry artifacts, native
// classifiers, rules and an unknown key each, pretty-printed like the
// publisher's files.
std::string version_document() {
  // The fixed seed repeats the same sequence of numbers in each run, so timings of separate runs
  // compare like with like.
  std::mt19937_64 random(7);
  Json doc = Json::object();
  doc["id"] = "1.20.4";
  doc["mainClass"] = "net.minecraft.client.main.Main";
  Json game = Json::array({"--username", "${auth_player_name}", "--version", "${version_name}"});
  game.push_back(Json::parse(
      R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"})"));
  doc["arguments"] = {{"game", game}, {"jvm", Json::array({"-Xss1M", "-cp", "${classpath}"})}};
  Json libraries = Json::array();
  // Each pass appends one library, so k runs from 0 to 6399 and doubles as the library's number.
  for (int k = 0; libraries.size() < 6400; ++k) {
    // For k = 100 the group is "org/example3/lib100" and the path
    // "org/example3/lib100/1.9.2/lib100-1.9.2.jar".
    std::string group = fmt::format("org/example{}/lib{}", k % 97, k);
    std::string path =
        fmt::format("{}/1.{}.{}/lib{}-1.{}.{}.jar", group, k % 13, k % 7, k, k % 13, k % 7);
    Json artifact = {{"path", path},
                     {"sha1", hex_digest(random)},
                     {"size", random() % 5000000},
                     {"url", "https://libraries.example.net/" + path}};
    Json library = {{"downloads", {{"artifact", artifact}}},
                    {"name", fmt::format("org.example{}:lib{}:1.{}.{}", k % 97, k, k % 13, k % 7)}};
    // One library in four, 1,600 in all, gets three native artifacts, which makes the entries
    // uneven in size and depth.
    if (k % 4 == 0) {
      Json natives = Json::object();
      for (const char *os : {"linux", "windows", "osx"}) {
        std::string native = fmt::format("{}-natives-{}.jar", path, os);
        natives[fmt::format("natives-{}", os)] = {
            {"path", native},
            {"sha1", hex_digest(random)},
            {"size", random() % 900000},
            {"url", "https://libraries.example.net/" + native}};
      }
      library["downloads"]["classifiers"] = natives;
      library["natives"] = {
          {"linux", "natives-linux"}, {"windows", "natives-windows"}, {"osx", "natives-osx"}};
      library["extract"] = {{"exclude", Json::array({"META-INF/"})}};
    }
    // Independent of the test above: 2,134 libraries get rules, and those with k divisible by 12
    // have both rules and natives.
    if (k % 3 == 0) {
      library["rules"] =
          Json::parse(R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])");
    }
    library["comment"] = "kept for tools that read the file";
    libraries.push_back(std::move(library));
  }
  doc["libraries"] = std::move(libraries);
  doc["type"] = "release";
  // The indentation counts towards the size, so the parsers also spend time on whitespace and the
  // reported throughput includes it.
  return doc.dump(2);
}

// A file that cannot be opened gives an empty string, not an error, so the caller checks that it
// opens first.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Built on the first call and kept. main asks for the size before the benchmarks run, which keeps
// the generation out of the timed loops.
const std::string &version_bytes() {
  static const std::string bytes = version_document();
  return bytes;
}

// The real asset index beside the repository (or beside its worktree folder),
// else one of the same shape: 3,589 objects.
std::string asset_index_document() {
  // The paths are joined by the compiler, so TOLVA_SOURCE_DIR must be a string literal.
  for (const char *path : {TOLVA_SOURCE_DIR "/../shared/data/asset-index-5.json",
                           TOLVA_SOURCE_DIR "/../../shared/data/asset-index-5.json"}) {
    if (std::ifstream(path)) {
      return read_file(path);
    }
  }
  std::mt19937_64 random(11);
  Json objects = Json::object();
  for (int k = 0; k < 3589; ++k) {
    objects[fmt::format("minecraft/sounds/group{}/sound{}.ogg", k % 40, k)] = {
        {"hash", hex_digest(random)}, {"size", random() % 200000}};
  }
  // Written without indentation, unlike the version document.
  return Json{{"objects", objects}}.dump();
}

const std::string &asset_index_bytes() {
  static const std::string bytes = asset_index_document();
  return bytes;
}

// Called after the timing loop, when the iteration count is final. It adds bytes per second to the
// table.
void set_bytes(benchmark::State &state, const std::string &bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The result is local to the loop body, so freeing it is timed along with reading it.
// DoNotOptimize keeps the compiler from dropping the unused result; the other benchmarks follow
// the same pattern.
void version_binder(benchmark::State &state) {
  const auto &bytes = version_bytes();
  for (auto _ : state) {
    auto version = json::read<Version>(bytes);
    benchmark::DoNotOptimize(version);
  }
  set_bytes(state, bytes);
}

void version_binder_stream(benchmark::State &state) {
  const auto &bytes = version_bytes();
  for (auto _ : state) {
    // Starts at zero in each iteration, otherwise the second read would find no input.
    std::size_t at = 0;
    // Hands over the next piece and returns its length, 0 at the end. With a capacity of 4,096, a
    // 10,000-byte document would come as 4,096, 4,096 and 1,808 bytes. The copying is part of the
    // measured time.
    auto version = json::read_stream<Version>([&](char *buffer, std::size_t capacity) {
      std::size_t n = std::min(capacity, bytes.size() - at);
      std::copy_n(bytes.data() + at, n, buffer);
      at += n;
      return n;
    });
    benchmark::DoNotOptimize(version);
  }
  set_bytes(state, bytes);
}

// The reference for both version ratios that main prints.
void version_nlohmann(benchmark::State &state) {
  const auto &bytes = version_bytes();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, bytes);
}

// The same bytes through the project's own Json type. No ratio uses it, so it shows only in the
// table.
void version_nlohmann_ordered(benchmark::State &state) {
  const auto &bytes = version_bytes();
  for (auto _ : state) {
    auto value = Json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, bytes);
}

void asset_index_binder(benchmark::State &state) {
  const auto &bytes = asset_index_bytes();
  for (auto _ : state) {
    auto index = json::read<AssetIndex>(bytes);
    benchmark::DoNotOptimize(index);
  }
  set_bytes(state, bytes);
}

void asset_index_nlohmann(benchmark::State &state) {
  const auto &bytes = asset_index_bytes();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(value);
  }
  set_bytes(state, bytes);
}

// A benchmark is registered under its function's name, and main looks the times up by these
// strings, so renaming one means changing both. The unit matters as well: the stored times are in
// it, and print_ratio labels them ms.
BENCHMARK(version_binder)->Unit(benchmark::kMillisecond);
BENCHMARK(version_binder_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(version_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(version_nlohmann_ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(asset_index_binder)->Unit(benchmark::kMillisecond);
BENCHMARK(asset_index_nlohmann)->Unit(benchmark::kMillisecond);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  // A later run with the same name replaces the earlier time. Failed runs are left out of the map
  // but still passed on, so the console table shows them.
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const auto &run : runs) {
      if (!run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char *label, const std::string &ours, const std::string &reference) {
    // A command-line filter can leave either benchmark out; the line is then skipped. The check
    // also keeps the lookups below from inserting a zero and dividing by it. A result of 10 ms
    // against 40 ms prints 0.25x, so below 1 the binder is faster.
    if (times_.count(ours) && times_.count(reference)) {
      std::cout << fmt::format("{}: {:.2f}x of {} ({:.2f} ms against {:.2f} ms)\n", label,
                               times_[ours] / times_[reference], reference, times_[ours],
                               times_[reference]);
    }
  }

private:
  std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
  // Takes the benchmark library's own flags, such as the filter, out of the arguments.
  benchmark::Initialize(&argc, argv);
  std::cout << fmt::format("version document: {:.1f} MB, asset index: {:.1f} KB\n",
                           static_cast<double>(version_bytes().size()) / 1e6,
                           static_cast<double>(asset_index_bytes().size()) / 1e3);
  RatioReporter reporter;
  // The reporter is passed in to take the place of the default console one. Its times are complete
  // only when this returns, so the ratios come after it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("binder, buffer", "version_binder", "version_nlohmann");
  reporter.print_ratio("binder, stream", "version_binder_stream", "version_nlohmann");
  reporter.print_ratio("binder, asset index", "asset_index_binder", "asset_index_nlohmann");
  benchmark::Shutdown();
  return 0;
}

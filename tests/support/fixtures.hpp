// Fixture builders: temporary folders, files of given bytes, ZIP and jar
// archives, and jars compiled from Java source with the machine's javac.
#pragma once

#include "support/zip_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolva::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
  explicit TempDir(std::string_view prefix = "tolva-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path &relative) const {
    return path_ / relative;
  }

private:
  std::filesystem::path path_;
};

// Writes (creating parent folders) and reads whole files.
void write_file(const std::filesystem::path &path, std::string_view bytes);
std::string read_file(const std::filesystem::path &path);

// Reproducible pseudo-random bytes: the same seed gives the same bytes.
std::string random_bytes(std::size_t size, std::uint64_t seed = 1);
// A file of `size` random bytes, written in pieces (it may be large); the
// same seed gives the same bytes as random_bytes.
void write_random_file(const std::filesystem::path &path, std::uint64_t size,
                       std::uint64_t seed = 1);

// A gzip stream (RFC 1952) of the bytes; of `count` zero bytes, compressed
// piece by piece so a large count never sits in memory.
std::string gzip(std::string_view bytes);
std::string gzip_zeros(std::uint64_t count);

struct ZipFixtureEntry {
  std::string name;
  std::string bytes;
  test::ZipCompression compression = test::ZipCompression::deflated;
};

// An archive holding the entries in order (a name ending in "/" is a folder).
void make_zip(const std::filesystem::path &path, const std::vector<ZipFixtureEntry> &entries);

// A jar: META-INF/MANIFEST.MF first (with Main-Class when given), then the entries.
void make_jar(const std::filesystem::path &path, const std::vector<ZipFixtureEntry> &entries,
              std::string_view main_class = {});

// Compiles Java sources (class name, e.g. "demo.Main", to source text) with
// javac and packs the classes into a jar at `jar` with the given Main-Class.
// Jars are cached on disk by the hash of their sources, main class and the
// javac that compiles them (in $TOLVA_JAVAC_CACHE, else "javac-cache" beside
// the test binary), so the same program is compiled once for every test
// process of a build.
void compile_java_jar(const std::filesystem::path &jar,
                      const std::map<std::string, std::string> &sources,
                      std::string_view main_class);

// Runs a program (argument vector, no shell) and returns its exit status,
// with standard output and error collected into `output`. Fails when it does
// not end within `limit_seconds`, killing it.
int run_program(const std::vector<std::string> &argv, std::string &output, int limit_seconds = 120);

// A child process that takes an advisory (OFD) lock on `length` bytes of
// `lock_file` from `offset` (all of it by default), as a transfer of another
// launcher does, and keeps it until it is killed; its pid once it holds the
// lock, or -1.
pid_t hold_lock_in_another_process(const std::filesystem::path &lock_file, std::uint64_t offset = 0,
                                   std::uint64_t length = 0);

} // namespace tolva::test

// A stand-in for the desktop's opener: an `xdg-open` script first on the
// PATH while the object lives, which writes each argument it is given on a
// line of its own to a file and exits with the status it was installed with.
#pragma once

#include "support/fixtures.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace tolva::test {

class RecordingOpener {
public:
  // The script goes into `folder`/bin, its record into `folder`/opened.txt.
  explicit RecordingOpener(const std::filesystem::path &folder)
      : bin_(folder / "bin"), record_(folder / "opened.txt") {
    const char *path = std::getenv("PATH");
    saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    std::filesystem::create_directories(bin_);
    install(0);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~RecordingOpener() {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  RecordingOpener(const RecordingOpener &) = delete;
  RecordingOpener &operator=(const RecordingOpener &) = delete;

  const std::filesystem::path &bin() const { return bin_; }
  // Each argument on a line of its own, then the exit status given.
  void install(int status) const {
    write_file(bin_ / "xdg-open", fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\nexit {}\n",
                                              record_.string(), status));
    std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
  }
  // Every argument the opener was given so far, one a line.
  std::string opened() const { return std::filesystem::exists(record_) ? read_file(record_) : ""; }

private:
  std::filesystem::path bin_;
  std::filesystem::path record_;
  std::optional<std::string> saved_path_;
};

} // namespace tolva::test

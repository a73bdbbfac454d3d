// The game's command line in an argument file. Every local user can read a
// process's arguments (/proc/<pid>/cmdline), and the game's hold the
// account's access token; Java 9 and later read `java @file` instead, a file
// that only the player can read, removed as soon as Java has read it.
#pragma once

#include "core/files.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva::launch {

// Creates the folder 0700 when missing and refuses one that is a link, not a
// folder, or someone else's (what is kept there could be read, held or
// swapped by them); an existing one that others may enter is closed to them.
void ensure_private_folder(const std::filesystem::path &folder);

// True for a Java that reads argument files: 9 and later. A version that
// names no major version runs the legacy Java 8 runtime, which takes its
// arguments on the command line only.
bool java_reads_argument_files(std::optional<std::uint32_t> java_major);

// Where argument files are written: "$XDG_RUNTIME_DIR/tolva-launch-args" when
// that is an absolute path (memory only, the user's alone, cleared at
// logout), else "{root}/tolva-launch-args".
std::filesystem::path argument_file_folder(const std::filesystem::path &root);

// The file's text as Java reads it: each argument on a line of its own in
// double quotes, with backslash, double quote, line feed, carriage return,
// tab and form feed escaped by a backslash, so spaces, empty arguments and any
// UTF-8 text arrive unchanged.
std::string argument_file_text(const std::vector<std::string> &args);

// One written argument file, removed when the object goes (at the latest).
class ArgumentFile {
public:
  // Writes `args` to a new file (mode 0600, a random name) in the private
  // `folder`, and starts watching for it to be read.
  static ArgumentFile write(const std::filesystem::path &folder,
                            const std::vector<std::string> &args);

  // A moved-from file names nothing, so it removes nothing.
  ArgumentFile(ArgumentFile &&other) noexcept;
  ArgumentFile &operator=(ArgumentFile &&other) noexcept;
  ArgumentFile(const ArgumentFile &) = delete;
  ArgumentFile &operator=(const ArgumentFile &) = delete;
  ~ArgumentFile();

  const std::filesystem::path &path() const { return path_; }
  // "@{path}": the argument that makes Java read the file.
  std::string argument() const;

  // Blocks until the file has been read and closed (Java's launcher reads it
  // whole before it starts the virtual machine) or the process `pidfd` stands
  // for has ended, then removes the file. Without a pidfd the wait is bounded.
  void remove_once_read(const core::UniqueFd &pidfd);

private:
  ArgumentFile(std::filesystem::path path, core::UniqueFd watch)
      : path_(std::move(path)), watch_(std::move(watch)) {}
  void remove();

  std::filesystem::path path_;
  // An inotify descriptor watching the file for its close after reading.
  core::UniqueFd watch_;
};

} // namespace tolva::launch

// Archives for the tests and the benchmarks to read: stored, deflated or
// zstd entries (the last written as stored and patched to method 93 after
// libzip closes the file, since this libzip cannot write zstd), folders and
// symbolic links, at a fixed time so one input gives one archive.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace tolva::test {

enum class ZipCompression { stored, deflated, zstd };

// Builds an archive. Nothing reaches the disk until close(); a writer dropped
// without close() leaves no file.
class ZipWriter {
public:
  explicit ZipWriter(const std::filesystem::path &path);
  ZipWriter(ZipWriter &&) noexcept;
  ZipWriter &operator=(ZipWriter &&) noexcept;
  ~ZipWriter();

  void add(std::string_view name, std::string_view bytes,
           ZipCompression compression = ZipCompression::deflated);
  void add_file(std::string_view name, const std::filesystem::path &source,
                ZipCompression compression = ZipCompression::deflated);
  void add_directory(std::string_view name);
  // A symbolic link entry (Unix mode 0120777) whose content is the target.
  void add_symlink(std::string_view name, std::string_view target);
  // Fails with "writing {path}" and libzip's message as the cause.
  void close();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace tolva::test

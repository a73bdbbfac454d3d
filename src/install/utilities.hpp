// Small pieces the install code and its neighbours share: the error contexts
// that name the file or program an I/O failure concerns, and the collectors
// that pick items, processors and files out of larger records.
#pragma once

#include "core/error.hpp"
#include "fetch/download.hpp"
#include "install/library.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::install {

// Each runs `body`; a failure gets the step's message as its outer context.
template <class Body>
auto context_spawning_process(const std::filesystem::path &program, Body &&body) {
  return with_context(fmt::format("spawning {}", program.string()), std::forward<Body>(body));
}
template <class Body>
auto context_writing_options(const std::filesystem::path &options, Body &&body) {
  return with_context(fmt::format("writing {}", options.string()), std::forward<Body>(body));
}
template <class Body>
auto context_placing_runtime_file(const std::filesystem::path &target, Body &&body) {
  return with_context(fmt::format("placing {}", target.string()), std::forward<Body>(body));
}
template <class Body> auto context_io_message(std::string_view message, Body &&body) {
  return with_context(std::string(message), std::forward<Body>(body));
}

// Writes `bytes` through a temporary file beside `path` renamed over it, so a
// reader sees the old content or the new, whole. Not flushed to disk: for
// copies and records that the next install makes again. Context "writing {}".
void write_replacing(const std::filesystem::path &path, std::string_view bytes);

// The first item of each URL (exact text), in order; a later item of the same
// URL is dropped even when it carries a digest or size the first lacks.
std::vector<fetch::DownloadItem> collect_download_items(std::vector<fetch::DownloadItem> items);

// `library_artifact_item` of each library of `first`, then of `second`, as
// items without size; no rules are evaluated.
std::vector<fetch::DownloadItem> collect_artifact_items(const std::vector<Library> &first,
                                                        const std::vector<Library> &second);

// One item per file entry (type "file") of a Java runtime manifest's `files`
// map, from its `raw` download, in the map's order. `File` has `type` (text)
// and `downloads`, an optional record whose optional `raw` is an `Artifact`.
template <class Map> std::vector<fetch::DownloadItem> collect_runtime_entries(const Map &files) {
  std::vector<fetch::DownloadItem> out;
  for (const auto &[path, file] : files) {
    if (file.type == "file" && file.downloads && file.downloads->raw) {
      const Artifact &raw = *file.downloads->raw;
      out.push_back(fetch::DownloadItem{raw.url, raw.sha1, raw.size});
    }
  }
  return out;
}

// The processors an install runs on the client: those without `sides` and
// those whose `sides` holds "client" exactly, in order. `P` has a member
// `std::optional<std::vector<std::string>> sides`.
template <class P> std::vector<P> collect_client_entries(const std::vector<P> &processors) {
  std::vector<P> out;
  for (const auto &processor : processors) {
    bool client = !processor.sides;
    if (processor.sides) {
      for (const auto &side : *processor.sides) {
        client = client || side == "client";
      }
    }
    if (client) {
      out.push_back(processor);
    }
  }
  return out;
}

// For each key in order, the map's text for it as a path, kept only when a
// regular file lies there.
std::vector<std::string> collect_install_entries(const std::vector<std::string> &keys,
                                                 const std::map<std::string, std::string> &values);

} // namespace tolva::install

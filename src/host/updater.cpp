/*
 * Finds a newer launcher release and replaces the installed program with it. check_for_update
 * downloads a JSON manifest from the configured addresses in turn, compares its version with the
 * running one and returns the package for this machine's target. download_and_install takes that
 * result, checks the version and file name in the signature's trusted comment, streams the package
 * into a temporary file beside the target, verifies it and renames it into place. Both go through
 * http_get, which feeds a Transfer that enforces a size limit and reports the start and the chunks
 * through callbacks. Failures leave as exceptions, wrapped with the step that was under way.
 */
#include "host/updater.hpp"

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json_reader.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "failure_catalogue.hpp"
#include "host/minisign.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::host {

namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> log() { return core::logger("shell"); }

// Byte limits handed to Transfer: 1,048,576 for a manifest, which is held in memory, and
// 1,073,741,824 for a package, which goes to disk.
constexpr std::size_t max_manifest_bytes = 1 << 20;
constexpr std::uint64_t max_package_bytes = std::uint64_t{1} << 30;

// --- versions ----------------------------------------------------------------

struct Version {
  // Filled by parse_version. An empty `pre` means a final release, which compare_versions ranks
  // above any pre-release with the same three numbers.
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// `version` is the whole text and serves only the error message. At most 18 digits are accepted,
// because the largest such number, 999999999999999999, fits in 64 bits, so stoull cannot overflow.
std::uint64_t number(std::string_view text, std::string_view version) {
  if (!all_digits(text) || text.size() > 18) {
    fail("\"{}\" is not a version", version);
  }
  return std::stoull(std::string(text));
}

// Splits a version into three numbers and its pre-release identifiers, or throws. For
// "v1.4.0-beta.2+7" the leading v and the "+7" are dropped, the core is "1.4.0" and `pre` becomes
// {"beta", "2"}. Since the build part is dropped, "1.4.0+7" and "1.4.0" compare as equal.
Version parse_version(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) {
    rest.remove_prefix(1);
  }
  rest = rest.substr(0, rest.find('+'));
  Version v;
  std::string_view core = rest.substr(0, rest.find('-'));
  // The core is shorter than the rest only when a hyphen was found. A bare trailing hyphen, as in
  // "1.4.0-", therefore enters the loop with an empty part and is refused, as is "1.4.0-a..b".
  if (rest.size() > core.size()) {
    std::string_view pre = rest.substr(core.size() + 1);
    while (true) {
      std::size_t dot = pre.find('.');
      std::string_view part = pre.substr(0, dot);
      if (part.empty()) {
        fail("\"{}\" is not a version", text);
      }
      v.pre.emplace_back(part);
      if (dot == std::string_view::npos) {
        break;
      }
      pre.remove_prefix(dot + 1);
    }
  }
  std::size_t first = core.find('.');
  std::size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
    fail("\"{}\" is not a version", text);
  }
  v.major = number(core.substr(0, first), text);
  v.minor = number(core.substr(first + 1, second - first - 1), text);
  v.patch = number(core.substr(second + 1), text);
  return v;
}

// Returns -1, 0 or 1 for one pair of pre-release identifiers. Two numbers are compared without
// converting them, so their length is not limited: fewer digits means smaller, and equal lengths
// order as text. That puts "2" before "10", where plain text order would not.
int compare_identifiers(const std::string &a, const std::string &b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) {
      return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) {
    return an ? -1 : 1; // numeric identifiers rank below alphanumeric ones
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- HTTP ----------------------------------------------------------------------

#ifdef TOLVA_TEST_SEAMS
bool loopback_host(const std::string &host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
#endif

// Releases come over verified HTTPS only, and the client never follows a
// redirect from https to plain http. A test build also reaches its fake
// update host over plain HTTP on the loopback address.
void check_address(const std::string &address) {
  const std::optional<net::UrlParts> url = net::split_url(address);
  if (!url) {
    fail("the address {} does not parse", address);
  }
  if (url->scheme == "https") {
    return;
  }
#ifdef TOLVA_TEST_SEAMS
  if (url->scheme == "http" && loopback_host(url->host)) {
    return;
  }
#endif
  fail("the address {} is not an https address", address);
}

// Built on the first call and shared by all later requests. The time limits for a stalled answer
// are set per request in http_get.
const net::HttpClient &update_client() {
  static const net::HttpClient client([] {
    net::HttpClientOptions options;
    options.connect_timeout = 30s;
    options.max_redirects = 5;
    return options;
  }());
  return client;
}

// Receives the manifest or the package on the calling thread. Only a 2xx
// answer is read, and never beyond `limit` bytes.
struct Transfer final : net::ResponseSink {
  std::function<void(std::optional<std::uint64_t> length)> on_start;
  std::function<void(std::string_view chunk)> on_data;
  std::string url;
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length; // the declared length of the body
  long status = 0;
  bool started = false;

  // Keeps the status even when it refuses the body, because http_get reads it afterwards to throw
  // HttpStatus. A Content-Length that is not wholly a number, or does not fit in 64 bits, leaves
  // `length` empty, and the transfer then counts as one of unknown size.
  bool on_head(const net::ResponseHead &head) override {
    status = head.status;
    if (auto declared = head.header("Content-Length")) {
      std::uint64_t value = 0;
      auto [end, error] =
          std::from_chars(declared->data(), declared->data() + declared->size(), value);
      if (error == std::errc() && end == declared->data() + declared->size()) {
        length = value;
      }
    }
    return status >= 200 && status < 300;
  }

  // The declared length is tested before on_start, so an oversized package fails before a Started
  // event or a written byte. The running count is still needed, since the length may be absent or
  // wrong; it is tested before on_data, so the callback never gets a chunk that passes the limit.
  void on_body(const char *data, std::size_t size) override {
    if (!started) {
      started = true;
      if (length && *length > limit) {
        fail("{} is larger than {} bytes", url, limit);
      }
      if (on_start) {
        on_start(length);
      }
    }
    received += size;
    if (received > limit) {
      fail("{} is larger than {} bytes", url, limit);
    }
    on_data(std::string_view(data, size));
  }
};

// Runs one GET and returns only after a 2xx answer. `transfer` must have on_data set, as it is
// called unchecked, while on_start may stay empty.
void http_get(const std::string &url, Transfer &transfer, const core::CancelToken *cancel) {
  check_address(url);
  transfer.url = url;
  const auto stall = core::timeout("updater_stall", 60s);
  net::HttpRequest request;
  request.url = url;
  request.accept_encoding = ""; // every coding the client can decode
  // A check or a download now and then: nothing is kept open for the next.
  request.reuse_connection = false;
  request.cancel = cancel;
  request.response_timeout = stall;
  request.chunk_timeout = stall;
  // The words the updater has always used for a stalled download.
  const auto stalled = [&] {
    // The stall time is divided by 1000 to give seconds, and the result is raised to at least 1,
    // so a count of 500 reads as 1 second and not 0.
    fail("Operation too slow. Less than 1 bytes/sec transferred the last {} seconds",
         std::max<std::int64_t>(1, stall.count() / 1000));
  };
  try {
    update_client().perform(request, transfer);
  } catch (const net::ResponseTimeout &) {
    stalled();
  } catch (const net::ChunkTimeout &) {
    stalled();
  }
  if (transfer.status < 200 || transfer.status >= 300) {
    throw HttpStatus(transfer.status, url,
                     fmt::format("the server answered {} for {}", transfer.status, url));
  }
  // An answer without a body never reaches on_body, so the start is reported here with length 0. A
  // listener thus still gets its start event before the finish.
  if (!transfer.started && transfer.on_start) {
    transfer.on_start(0);
  }
}

std::string fetch_text(const std::string &url, std::size_t limit, const core::CancelToken *cancel) {
  std::string body;
  Transfer transfer;
  transfer.limit = limit;
  transfer.on_data = [&](std::string_view chunk) { body.append(chunk); };
  http_get(url, transfer, cancel);
  return body;
}

// A missing key and an explicit null both give nothing. A value of another type is an error and is
// not treated as absent.
std::optional<std::string> optional_text(const Json &object, const char *key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  if (!it->is_string()) {
    fail("`{}` must be a text", key);
  }
  return it->get<std::string>();
}

std::string required_text(const Json &object, const char *key) {
  auto value = optional_text(object, key);
  if (!value) {
    fail("missing field `{}`", key);
  }
  return *value;
}

// Removes the partial download unless it was renamed into place.
struct PartialFile {
  std::filesystem::path path;
  bool keep = false;
  ~PartialFile() {
    if (!keep && !path.empty()) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
};

} // namespace

namespace {

// The value of the one `key` word of a trusted comment; nothing when there is
// none or more than one.
std::optional<std::string> signed_word(std::string_view trusted_comment, std::string_view key) {
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    const std::size_t end =
        std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
    const std::string_view word = trusted_comment.substr(at, end - at);
    if (word.starts_with(key)) {
      if (found) {
        return std::nullopt; // two values name none
      }
      found = std::string(word.substr(key.size()));
    }
    at = end + 1;
  }
  return found;
}

} // namespace

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  return signed_word(trusted_comment, "version:");
}

std::optional<std::string> signed_file(std::string_view trusted_comment) {
  return signed_word(trusted_comment, "file:");
}

void check_signed_version(const MinisignSignature &signature, std::string_view manifest_version,
                          std::string_view current_version) {
  // The manifest is not signed; only the trusted comment says which release
  // the key holder signed, so an older package cannot pass as a newer one.
  const std::optional<std::string> version = signed_version(signature.trusted_comment);
  if (!version || version->empty()) {
    fail("the signature names no version in its trusted comment");
  }
  // The match is by exact text, stricter than compare_versions: a package signed as "1.4.0" is
  // refused when the manifest says "v1.4.0", although the two rank as equal.
  if (*version != manifest_version) {
    fail("the package is signed as version {}, not as {}", *version, manifest_version);
  }
  if (compare_versions(*version, current_version) <= 0) {
    fail("the package's version {} is not newer than the running {}", *version, current_version);
  }
  // Nor another of the key holder's signed files (another system's build, or
  // another program of theirs) as this machine's launcher.
  const std::optional<std::string> file = signed_file(signature.trusted_comment);
  if (!file || file->empty()) {
    throw failures::update_signed_no_file();
  }
  if (*file != update_package) {
    throw failures::update_signed_other_file(*file, update_package);
  }
}

UpdateManifest parse_update_manifest(std::string_view text) {
  return with_context("reading the update manifest", [&] {
    Json json = json::parse(text);
    if (!json.is_object()) {
      fail("the manifest is not a JSON object");
    }
    UpdateManifest manifest;
    manifest.version = required_text(json, "version");
    // Called only for its exception, so that a malformed version is reported as a fault of the
    // manifest. The text itself is stored unchanged, since check_signed_version later compares it
    // letter by letter.
    parse_version(manifest.version);
    manifest.notes = optional_text(json, "notes");
    manifest.pub_date = optional_text(json, "pub_date");
    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object()) {
      fail("missing field `platforms`");
    }
    // Entries for all platforms are checked, not just this machine's, so one malformed entry
    // rejects the whole manifest.
    for (const auto &[target, entry] : platforms->items()) {
      if (!entry.is_object()) {
        fail("the platform {} is not an object", target);
      }
      manifest.platforms[target] =
          UpdatePackage{required_text(entry, "url"), required_text(entry, "signature")};
    }
    return manifest;
  });
}

int compare_versions(std::string_view a, std::string_view b) {
  Version x = parse_version(a);
  Version y = parse_version(b);
  for (auto [p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}}) {
    if (p != q) {
      return p < q ? -1 : 1;
    }
  }
  if (x.pre.empty() || y.pre.empty()) {
    return x.pre.empty() == y.pre.empty() ? 0 : (x.pre.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < x.pre.size() && i < y.pre.size(); ++i) {
    if (int c = compare_identifiers(x.pre[i], y.pre[i]); c != 0) {
      return c;
    }
  }
  // All shared identifiers were equal here, so the version with more of them is the newer one.
  return x.pre.size() == y.pre.size() ? 0 : (x.pre.size() < y.pre.size() ? -1 : 1);
}

// Absent notes and dates are written as null, so the object has the same four keys whatever the
// manifest held.
Json update_info_json(const UpdateInfo &info) {
  return Json{{"version", info.version},
              {"currentVersion", info.current_version},
              {"notes", info.notes ? Json(*info.notes) : Json(nullptr)},
              {"date", info.date ? Json(*info.date) : Json(nullptr)}};
}

Json update_progress_json(const UpdateProgress &progress) {
  switch (progress.kind) {
  case UpdateProgress::Kind::Started:
    return Json{{"event", "started"},
                {"contentLength",
                 progress.content_length ? Json(*progress.content_length) : Json(nullptr)}};
  case UpdateProgress::Kind::Progress:
    // This is the number of bytes since the previous progress event, not a total; a reader has to
    // add them up to compare with contentLength.
    return Json{{"event", "progress"}, {"chunkLength", progress.chunk_length}};
  case UpdateProgress::Kind::Finished:
    break;
  }
  return Json{{"event", "finished"}};
}

// Returns nothing when there is no newer release, and throws only when no address gave a usable
// answer or the check was cancelled. The first address whose manifest reads well and is not newer
// ends the search, even if a later address might offer more.
std::optional<UpdateInfo> check_for_update(const UpdaterConfig &config) {
  return with_context("checking for a launcher update", [&]() -> std::optional<UpdateInfo> {
    if (config.endpoints.empty()) {
      fail("no update address is configured");
    }
    std::exception_ptr last;
    for (const auto &endpoint : config.endpoints) {
      try {
        UpdateManifest manifest =
            parse_update_manifest(fetch_text(endpoint, max_manifest_bytes, config.cancel));
        if (compare_versions(manifest.version, config.current_version) <= 0) {
          return std::nullopt;
        }
        auto package = manifest.platforms.find(std::string(update_target));
        if (package == manifest.platforms.end()) {
          // Thrown inside the try, so a release without a package for this target counts as a
          // failure of this address and the next one is asked.
          fail("the release {} has no package for {}", manifest.version, update_target);
        }
        return UpdateInfo{manifest.version, config.current_version, manifest.notes,
                          manifest.pub_date, package->second};
      } catch (const Cancelled &) {
        throw; // no other address either
      } catch (...) {
        last = std::current_exception();
        log()->warn("update manifest {}: {}", endpoint, error_text(last));
      }
    }
    // `last` is set whenever this line is reached: the list is not empty, and each pass either
    // left the function or stored its exception. The caller gets the failure of the last address;
    // the earlier ones are only in the log.
    std::rethrow_exception(last);
  });
}

void download_and_install(const UpdaterConfig &config, const UpdateInfo &info,
                          const std::function<void(const UpdateProgress &)> &progress) {
  with_context(fmt::format("installing launcher {}", info.version), [&] {
    // Both are checked before anything is downloaded.
    MinisignPublicKey key = parse_minisign_public_key(config.public_key);
    MinisignSignature signature = parse_minisign_signature(info.package.signature);
    // Refused before the download; the comment it reads is authenticated
    // with the package below, before anything is installed.
    with_context("checking the package's signature",
                 [&] { check_signed_version(signature, info.version, config.current_version); });

    std::filesystem::path target = config.target;
    std::filesystem::path folder = target.parent_path();
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems. The random suffix keeps two attempts from sharing a name, and O_EXCL below makes
    // the open fail if the name exists. Mode 0600 leaves the file not executable until its
    // signature has been verified.
    PartialFile partial{folder /
                        ("." + target.filename().string() + ".update-" + core::random_hex(8))};
    core::UniqueFd fd(::open(partial.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      with_context(fmt::format("creating {}", partial.path.string()), [] { throw_errno(); });
    }

    auto emit = [&](const UpdateProgress &step) {
      if (progress) {
        progress(step);
      }
    };
    // Chunks are summed and sent at most every 50 ms, so a fast download
    // does not flood the page.
    std::uint64_t pending = 0;
    // Counts from before the request. If chunks of 1000 bytes arrive 10, 30 and 55 ms later, the
    // first two are only added to `pending`, and the third sends one event of 3000.
    auto last_sent = std::chrono::steady_clock::now();
    Transfer transfer;
    transfer.limit = max_package_bytes;
    transfer.on_start = [&](std::optional<std::uint64_t> length) {
      emit(UpdateProgress{UpdateProgress::Kind::Started, length, 0});
    };
    transfer.on_data = [&](std::string_view chunk) {
      core::write_all(fd.get(), chunk);
      pending += chunk.size();
      auto now = std::chrono::steady_clock::now();
      if (now - last_sent >= 50ms) {
        emit(UpdateProgress{UpdateProgress::Kind::Progress, std::nullopt, pending});
        pending = 0;
        last_sent = now;
      }
    };
    with_context(fmt::format("downloading {}", info.package.url),
                 [&] { http_get(info.package.url, transfer, config.cancel); });
    // Sends what came after the last timed event, so that the chunk lengths add up to the bytes
    // received.
    if (pending > 0) {
      emit(UpdateProgress{UpdateProgress::Kind::Progress, std::nullopt, pending});
    }
    // Finished marks the end of the transfer, not of the installation: the signature check and the
    // rename still follow and may throw after this event.
    emit(UpdateProgress{UpdateProgress::Kind::Finished, std::nullopt, 0});

    // The data is flushed before the rename, so that a power loss cannot leave the target's name
    // on a file whose contents never reached the disk.
    if (::fsync(fd.get()) != 0) {
      with_context(fmt::format("writing {}", partial.path.string()), [] { throw_errno(); });
    }
    fd.reset();
    // Reads the completed file back by its path and must come before chmod and rename. If it
    // throws, the old launcher is untouched and PartialFile deletes the download.
    with_context("checking the package's signature",
                 [&] { verify_minisign_file(key, signature, partial.path); });
    if (::chmod(partial.path.c_str(), 0755) != 0) {
      with_context(fmt::format("making {} executable", partial.path.string()),
                   [] { throw_errno(); });
    }
    // Renaming replaces the target in one step, so its path names either the old or the new
    // program, never a half-written one. A copy that is already running keeps its old file open.
    core::rename_path(partial.path, target);
    partial.keep = true;
    // The rename is an entry in the folder, so the folder needs its own flush for the new name to
    // survive a crash.
    core::fsync_folder(folder);
    log()->info("installed launcher {} at {}", info.version, target.string());
  });
}

} // namespace tolva::host

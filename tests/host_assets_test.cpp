/*
 * Compares the embedded front-end table with the files in the asset directory and checks what is
 * derived from it: content types, lookup by path and script digests. The expected digests are
 * computed here separately, by decompressing each HTML page, finding its inline scripts and
 * hashing them. The last test feeds cut, extended and altered streams to the decompressor and
 * checks how it refuses them.
 */
#include "core/digest.hpp"
#include "core/encoding.hpp"
#include "core/error.hpp"
#include "host/embedded_assets.hpp"
#include "support/build_paths.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

namespace tolva::host {
namespace {

namespace fs = std::filesystem;

// Takes two digits at a time, so "4f" becomes the single byte 0x4f. An odd last digit is dropped,
// and a pair that does not start with a hex digit makes std::stoi throw.
std::string from_hex(const std::string &hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// A policy digest is the base64 of the 32 raw hash bytes, not of their 64 hex digits, hence the
// step through from_hex. The single quotes belong to the policy's syntax and are part of the
// compared text.
std::string csp_digest(const std::string &text) {
  return "'sha256-" + core::base64_encode(from_hex(core::sha256_hex(text))) + "'";
}

TEST(EmbeddedAssets, EveryFileOfTheFrontEndIsStoredAndDecompressesToItself) {
  fs::path source = test::asset_dir;
  ASSERT_TRUE(fs::is_regular_file(source / "index.html")) << source;
  std::set<std::string> files;
  for (const auto &item : fs::recursive_directory_iterator(source)) {
    std::string relative = fs::relative(item.path(), source).generic_string();
    // Looks at the first character of the whole relative path, so this skips dot files and dot
    // folders at the top level, while a dot file inside an ordinary folder is still expected in
    // the table.
    if (item.is_regular_file() && relative[0] != '.') {
      files.insert("/" + relative);
    }
  }
  std::set<std::string> stored;
  for (const EmbeddedAsset &asset : all_assets()) {
    stored.insert(std::string(asset.path));
    // The leading slash has to go first: joining an absolute path to source would discard source
    // and read from the file system root.
    std::string plain = test::read_file(source / std::string(asset.path.substr(1)));
    EXPECT_EQ(asset.plain_size, plain.size()) << asset.path;
    EXPECT_TRUE(decompress_asset(asset) == plain) << asset.path;
    // Stored compressed even where that gains nothing: never the plain bytes.
    EXPECT_FALSE(asset.brotli == plain) << asset.path;
  }
  // Equality of the sets catches both a file that was not embedded and a stored path that no
  // longer has a file.
  EXPECT_EQ(stored, files);
  auto paths = host::all_assets();
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end(),
                             [](const auto &a, const auto &b) { return a.path < b.path; }));
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  struct Row {
    const char *extension;
    const char *type;
  };
  const Row rows[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},   {".png", "image/png"},
      {".webp", "image/webp"},   {".webm", "video/webm"},    {".json", "application/json"},
  };
  std::size_t checked = 0;
  for (const EmbeddedAsset &asset : all_assets()) {
    for (const auto &row : rows) {
      std::string_view ext = row.extension;
      // The strict size comparison keeps substr in range and asks for at least one character
      // before the extension. The suffixes do not overlap: "/a.json" ends in "son", so the ".js"
      // row does not match it.
      if (asset.path.size() > ext.size() &&
          asset.path.substr(asset.path.size() - ext.size()) == ext) {
        EXPECT_EQ(asset.content_type, row.type) << asset.path;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 2u); // at least the two pages
  EXPECT_EQ(host::find_asset("/index.html")->content_type, "text/html");
  EXPECT_EQ(host::find_asset("/splash.html")->content_type, "text/html");
}

TEST(EmbeddedAssets, LookupIsByExactPath) {
  EXPECT_TRUE(host::find_asset("/index.html"));
  // Each of these is a near miss of a stored path or names nothing, so the lookup may not fold
  // case, resolve dots, collapse slashes or fall back to the main page for "" or "/".
  for (const char *path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "//index.html",
                           "/./index.html", "/assets/../index.html", "/index.htm", "/missing.js"}) {
    EXPECT_FALSE(host::find_asset(path)) << path;
  }
}

TEST(EmbeddedAssets, InlineScriptsOfThePagesHaveTheirDigests) {
  std::vector<std::string> expected;
  // Group 1 holds the attributes and group 2 the body. The body uses [\s\S] because a dot does not
  // match line breaks, and it is lazy so that it ends at the first closing tag instead of running
  // on to the last one in the page.
  std::regex script(R"(<script(\s[^>]*)?>([\s\S]*?)</script>)", std::regex::icase);
  for (const EmbeddedAsset &asset : all_assets()) {
    if (asset.content_type != "text/html") {
      continue;
    }
    // Must be a named string that outlives the loop below, since the regex iterator and its
    // matches point into it.
    std::string html = decompress_asset(asset);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script);
         it != std::sregex_iterator(); ++it) {
      if ((*it)[1].str().find("src=") == std::string::npos) {
        expected.push_back(csp_digest((*it)[2].str()));
      }
    }
  }
  std::vector<std::string> digests(host::inline_script_digests().begin(),
                                   inline_script_digests().end());
  std::sort(expected.begin(), expected.end());
  // Pages that share an inline script yield one digest, and std::unique needs the sort above to
  // bring the equal ones together.
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::sort(digests.begin(), digests.end());
  EXPECT_EQ(digests, expected);
  EXPECT_FALSE(digests.empty()) << "the main page has an inline start-up script";

  std::size_t scripts = 0;
  for (const EmbeddedAsset &asset : all_assets()) {
    // Adds the comparison's result, 1 for a script file and 0 for anything else.
    scripts += asset.content_type == "text/javascript";
  }
  EXPECT_EQ(host::script_file_digests().size(), scripts);
}

TEST(EmbeddedAssets, DamagedStreamsAreRefused) {
  auto found = find_asset("/index.html");
  ASSERT_TRUE(found);
  host::EmbeddedAsset asset = *found;
  std::string stream(asset.brotli);
  // The intact stream must decode first, so that the refusals below can be put down to the damage.
  EXPECT_EQ(brotli_decompress(stream).size(), asset.plain_size);

  // Returns the error's text, or "no failure" when decoding succeeds. With std::nullopt no output
  // size is given to check against.
  auto failure = [](const std::string &bytes, std::optional<std::size_t> size) -> std::string {
    try {
      brotli_decompress(bytes, size);
    } catch (const Error &e) {
      return e.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failure(stream.substr(0, stream.size() / 2), std::nullopt),
            "brotli: the stream is cut short or has bytes after its end");
  EXPECT_EQ(failure(stream + "x", std::nullopt),
            "brotli: the stream is cut short or has bytes after its end");
  EXPECT_EQ(failure(stream, asset.plain_size + 1), "brotli: " + std::to_string(asset.plain_size) +
                                                       " bytes came out instead of " +
                                                       std::to_string(asset.plain_size + 1));
  // Brotli carries no checksum, so one flipped byte may still decode to the
  // right size; some of a handful of flips always break the stream, and
  // every refusal is the decoder's.
  int refused = 0;
  // Spreads the flips over the stream: 1000 bytes give a step of 62 and 17 flips, at 1, 63 and so
  // on up to 993. The minimum step of 1 keeps the loop moving when the stream is shorter than 16
  // bytes.
  for (std::size_t at = 1; at < stream.size(); at += std::max<std::size_t>(1, stream.size() / 16)) {
    std::string flipped = stream;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5a);
    const std::string flipped_failure = failure(flipped, asset.plain_size);
    if (flipped_failure != "no failure") {
      ++refused;
      EXPECT_EQ(flipped_failure.rfind("brotli: ", 0), 0u) << flipped_failure;
    }
  }
  EXPECT_GT(refused, 0);
}

} // namespace
} // namespace tolva::host

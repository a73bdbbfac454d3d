// Build-time tool: compresses every file of the built front end with brotli
// into a C++ source (URL path, content type, plain size, compressed bytes),
// together with the CSP digests of the inline scripts of its HTML pages and
// of its script files.
//
//   tolva-embed-assets <source folder> <output .cpp>
//
// The output is rewritten only when its content changes, so an unchanged
// front end does not recompile the table.
#include <algorithm>
#include <brotli/encode.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string path; // URL path, beginning with "/"
  std::string content_type;
  std::string plain;
  std::string compressed;
};

std::string read_file(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The media types the web view expects; module scripts are refused under any
// type but a JavaScript one.
std::string content_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".webp", "image/webp"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},          {".webm", "video/webm"},
      {".mp4", "video/mp4"},         {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"},
  };
  for (const auto &[extension, type] : types) {
    if (ends_with(path, extension)) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string compress(const std::string &plain, std::string_view content_type) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (content_type.substr(0, 5) == "text/" || content_type == "image/svg+xml" ||
      content_type == "application/json") {
    mode = BROTLI_MODE_TEXT;
  } else if (content_type.substr(0, 5) == "font/") {
    mode = BROTLI_MODE_FONT;
  }
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) {
    size = plain.size() + 1024;
  }
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode, plain.size(),
                             reinterpret_cast<const std::uint8_t *>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t *>(out.data()))) {
    throw std::runtime_error("brotli could not compress a file");
  }
  out.resize(size);
  return out;
}

std::string base64(const unsigned char *data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// "'sha256-<base64>'", the form a content security policy names a script by.
std::string csp_digest(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The bodies of the <script> elements without a src attribute, exactly as
// written between the tags (the bytes the web view hashes).
std::vector<std::string> inline_scripts(const std::string &html) {
  std::vector<std::string> scripts;
  std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) {
      break;
    }
    std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    char after = tag.size() > 7 ? tag[7] : '>';
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) {
      break;
    }
    bool is_element = after == '>' || std::isspace(static_cast<unsigned char>(after));
    bool has_src = tag.find(" src=") != std::string_view::npos ||
                   tag.find("\tsrc=") != std::string_view::npos ||
                   tag.find("\nsrc=") != std::string_view::npos;
    if (is_element && !has_src) {
      scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close;
  }
  return scripts;
}

// A C++ string literal of any bytes: printable ASCII as is, everything else
// as a three-digit octal escape (which never swallows a following digit).
void write_literal(std::ostream &out, std::string_view bytes) {
  constexpr std::size_t line = 96;
  std::size_t column = 0;
  out << '"';
  for (unsigned char c : bytes) {
    if (column >= line) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << '"';
}

bool hidden(const fs::path &relative) {
  for (const auto &part : relative) {
    std::string name = part.string();
    if (!name.empty() && name[0] == '.') {
      return true;
    }
  }
  return false;
}

std::string generate(const fs::path &root) {
  std::vector<Entry> entries;
  for (const auto &item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) {
      continue;
    }
    fs::path relative = fs::relative(item.path(), root);
    if (hidden(relative)) {
      continue;
    }
    Entry entry;
    entry.path = "/" + relative.generic_string();
    entry.content_type = content_type_for(entry.path);
    entry.plain = read_file(item.path());
    entry.compressed = compress(entry.plain, entry.content_type);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry &a, const Entry &b) { return a.path < b.path; });

  std::vector<std::string> inline_digests;
  std::vector<std::string> file_digests;
  for (const auto &entry : entries) {
    if (entry.content_type == "text/html") {
      for (const auto &script : inline_scripts(entry.plain)) {
        std::string digest = csp_digest(script);
        if (std::find(inline_digests.begin(), inline_digests.end(), digest) ==
            inline_digests.end()) {
          inline_digests.push_back(digest);
        }
      }
    } else if (entry.content_type == "text/javascript") {
      file_digests.push_back(csp_digest(entry.plain));
    }
  }

  std::ostringstream out;
  // The folder by its name only: a path of the checkout here would make this
  // compilation differ in every checkout, and ccache never find it.
  out << "// Generated by tolva-embed-assets from " << root.filename().generic_string()
      << "/; do not edit.\n"
      << "#include \"embedded_assets_data.hpp\"\n\n"
      << "namespace tolva::generated {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "// " << entries[i].path << "\nconstexpr char asset_" << i << "[] =\n    ";
    write_literal(out, entries[i].compressed);
    out << ";\n\n";
  }
  // A span over a list of texts; an empty list has no array behind it.
  auto texts = [&](std::string_view name, const std::vector<std::string> &items) {
    if (items.empty()) {
      out << "const std::span<const std::string_view> " << name << "{};\n";
      return;
    }
    out << "namespace {\nconst std::string_view " << name << "_data[] = {\n";
    for (const auto &item : items) {
      out << "    ";
      write_literal(out, item);
      out << ",\n";
    }
    out << "};\n} // namespace\n"
        << "const std::span<const std::string_view> " << name << "(" << name << "_data);\n";
  };
  out << "} // namespace\n\n";
  if (entries.empty()) {
    out << "const std::span<const AssetRecord> asset_records{};\n";
  } else {
    out << "namespace {\nconst AssetRecord asset_records_data[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {";
      write_literal(out, entries[i].path);
      out << ", ";
      write_literal(out, entries[i].content_type);
      out << ", " << entries[i].plain.size() << ", {asset_" << i << ", "
          << entries[i].compressed.size() << "}},\n";
    }
    out << "};\n} // namespace\n"
        << "const std::span<const AssetRecord> asset_records(asset_records_data);\n";
  }
  out << "\n";
  texts("inline_script_digests", inline_digests);
  texts("script_file_digests", file_digests);
  out << "\n} // namespace tolva::generated\n";
  std::string text = out.str();
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tolva-embed-assets <source folder> <output .cpp>\n");
    return 2;
  }
  try {
    fs::path root = fs::canonical(argv[1]);
    std::string text = generate(root);
    fs::path output = argv[2];
    std::error_code ec;
    if (fs::exists(output, ec) && read_file(output) == text) {
      return 0;
    }
    fs::path partial = output;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) {
        throw std::runtime_error("cannot write " + partial.string());
      }
    }
    fs::rename(partial, output);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tolva-embed-assets: %s\n", e.what());
    return 1;
  }
  return 0;
}

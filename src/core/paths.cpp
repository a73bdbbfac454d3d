/*
 * Turns relative names from outside into paths that stay in a given folder, and answers whether
 * one path lies below another. A name first passes through checks on its text alone, where the
 * policy decides whether each odd form is refused, dropped or kept. Where the policy asks for it,
 * the joined path is then compared with the links on disk. Refusals are thrown as UnsafePath,
 * which the try_ variants and is_plain_name() turn into an empty or false result. Comparisons go
 * component by component, never by text prefix.
 */
#include "core/paths.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace tolva::core {

namespace fs = std::filesystem;

namespace {

// Keeps refusal messages on one line: a newline in a name becomes `\x0a`. Bytes from 0x80 up pass
// unchanged, so UTF-8 names stay readable.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The checks on the text alone, in the order that names the first reason;
// `where` is the folder the refusal names.
fs::path clean(std::string_view relative, const PathPolicy &policy, std::string_view where) {
  using P = PathPolicy;
  // Always throws, so the code after a call to it runs only for input that was not refused.
  const auto refuse = [&](std::string_view why) {
    throw UnsafePath(UnsafePath::Reason::leaves, std::string(relative),
                     fmt::format("{} leaves {} ({})", printable(relative), where, why));
  };
  std::string_view rest = relative;
  // Comes first because system calls such as lstat() stop at a NUL and would examine a shorter
  // name than the one given.
  if (rest.find('\0') != std::string_view::npos) {
    refuse("a NUL byte");
  }
  // When the prefix is neither kept nor refused it is cut off, and the rest still meets the checks
  // below: `C:\x` goes on as `\x`, `C:x` as `x`.
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
      policy.drive != P::Drive::keep) {
    if (policy.drive == P::Drive::refuse) {
      refuse("a drive prefix");
    }
    rest.remove_prefix(2);
  }
  if (policy.backslash == P::Backslash::refuse && rest.find('\\') != std::string_view::npos) {
    refuse("a backslash");
  }
  const std::string_view separators = policy.backslash == P::Backslash::separator ? "/\\" : "/";
  if (!rest.empty() && separators.find(rest.front()) != std::string_view::npos) {
    if (policy.root == P::Root::refuse) {
      refuse("an absolute path");
    }
    // Drops the whole run of leading separators, so `//a` becomes `a`. For `//` alone the search
    // finds nothing, and min() limits the cut to the text's length.
    rest.remove_prefix(std::min(rest.find_first_not_of(separators), rest.size()));
  }
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
  bool first = true;
  // With drop_after_first, `./a` is refused but `a/./b` becomes `a/b`.
  const auto refused = [&](P::Segment choice) {
    return choice == P::Segment::refuse || (choice == P::Segment::drop_after_first && first);
  };
  // `start <= rest.size()` lets a trailing separator count as an empty segment: for `a/` the
  // second round starts at 2, the size, and yields an empty part. An empty text has no segments at
  // all.
  for (std::size_t start = 0; !rest.empty() && start <= rest.size(); first = false) {
    std::size_t end = rest.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      end = rest.size();
    }
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part == "..") {
      if (policy.parent == P::Parent::refuse) {
        refuse("a \"..\" segment");
      }
      // The depth is checked at each step, not at the end: `a/../b` gives `b`, but `a/../../b` is
      // refused although a name follows.
      if (parts.empty()) {
        refuse("a \"..\" above the top");
      }
      parts.pop_back();
    } else if (part == ".") {
      if (refused(policy.dot)) {
        refuse("a \".\" segment");
      }
    } else if (part.empty()) {
      if (refused(policy.empty_segment)) {
        refuse("an empty segment");
      }
    } else {
      parts.push_back(part);
    }
  }
  // Also reached by text that cancels itself out, such as `a/..`.
  if (parts.empty() && policy.empty == P::Empty::refuse) {
    refuse("nothing names a place inside it");
  }
  // Joined as text and made a path once: appending part by part rebuilt the
  // path's list of components at every step, for every file of a set.
  std::size_t length = 0;
  for (const std::string_view part : parts) {
    length += part.size() + 1;
  }
  std::string joined;
  joined.reserve(length);
  for (const std::string_view part : parts) {
    if (!joined.empty()) {
      joined += '/';
    }
    joined += part;
  }
  return fs::path(std::move(joined));
}

// The path with every existing link expanded (dangling ones too, by their
// target text) and the missing rest kept as written, like realpath(3) for
// paths that do not fully exist yet.
fs::path expand_links(const fs::path &absolute) {
  // Components still to be resolved, next one first; `result` holds what has been resolved so far.
  std::deque<std::string> pending;
  for (const auto &part : absolute.relative_path()) {
    pending.push_back(part.string());
  }
  fs::path result = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      // Links before this point are already expanded, so this steps to the parent of a link's
      // target, as the kernel would. At `/` it stays there.
      result = result.parent_path();
      continue;
    }
    fs::path candidate = result / part;
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) {
      // A missing component is kept as written. On other errors, such as a folder that may not be
      // searched, a link cannot be ruled out, so the walk fails.
      if (errno != ENOENT && errno != ENOTDIR) {
        with_context(fmt::format("reading {}", candidate.string()), [] { throw_errno(); });
      }
      result = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      result = std::move(candidate);
      continue;
    }
    // Ends link cycles such as `a` to `b` to `a`: the 41st link followed fails with ELOOP.
    if (++links > 40) {
      with_context(fmt::format("reading {}", candidate.string()), [] { throw_errno(ELOOP); });
    }
    std::error_code error;
    const fs::path target = fs::read_symlink(candidate, error);
    if (error) {
      with_context(fmt::format("reading {}", candidate.string()),
                   [&] { throw_errno(error.value()); });
    }
    // A relative target needs no reset: `result` was not advanced and is still the folder that
    // holds the link.
    if (target.is_absolute()) {
      result = "/";
    }
    std::vector<std::string> parts;
    for (const auto &p : target.relative_path()) {
      parts.push_back(p.string());
    }
    // The target goes ahead of what is left and is itself checked for links: in `/a/l/c`, with `l`
    // pointing to `x/y`, the queue becomes `x`, `y`, `c`.
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return result;
}

// Compares whole components, so `/srv/ab` is not within `/srv/a`. A path counts as within itself.
bool is_within(const fs::path &inner, const fs::path &outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
    if (out->empty()) {
      continue; // trailing separator
    }
    if (in == inner.end() || *in != *out) {
      return false;
    }
  }
  return true;
}

} // namespace

fs::path confine(std::string_view relative, const PathPolicy &policy) {
  return clean(relative, policy, "its folder");
}

fs::path confine(const fs::path &base, std::string_view relative, const PathPolicy &policy) {
  const fs::path cleaned = clean(relative, policy, base.string());
  // Joining an empty path would add a trailing separator.
  fs::path joined = cleaned.empty() ? base : base / cleaned;
  if (policy.links == PathPolicy::Links::follow) {
    return joined;
  }
  if (policy.links == PathPolicy::Links::refuse) {
    fs::path walk = base;
    // Checks each component below `base`, the last included, but not `base` itself, which may be
    // reached through a link. Components that do not exist yet pass.
    for (const auto &part : cleaned) {
      walk /= part;
      struct stat st;
      if (::lstat(walk.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        throw UnsafePath(
            UnsafePath::Reason::through_link, std::string(relative),
            fmt::format("{} goes through a link in {}", printable(relative), base.string()));
      }
    }
    return joined;
  }
  // Both sides are expanded, so a base that is itself reached through a link still matches. The
  // caller gets the joined path as written, not the expanded one.
  const fs::path real_base = expand_links(fs::absolute(base));
  if (!is_within(expand_links(fs::absolute(joined)), real_base)) {
    throw UnsafePath(UnsafePath::Reason::resolves_outside, std::string(relative),
                     fmt::format("{} resolves outside {}", printable(relative), base.string()));
  }
  return joined;
}

fs::path confine_plain_name(const fs::path &folder, std::string_view name,
                            const PathPolicy &policy) {
  const fs::path cleaned = clean(name, policy, folder.string());
  // A placed name is shown to the player and written into listings and logs
  // line by line: a control byte in it would forge or break those lines.
  if (std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
      })) {
    throw UnsafePath(
        UnsafePath::Reason::leaves, std::string(name),
        fmt::format("{} leaves {} (a control character)", printable(name), folder.string()));
  }
  // Counted after cleaning: `a/b` has two components, and a name the policy let clean down to
  // nothing has none.
  if (std::distance(cleaned.begin(), cleaned.end()) != 1) {
    throw UnsafePath(
        UnsafePath::Reason::leaves, std::string(name),
        fmt::format("{} leaves {} (more than one name)", printable(name), folder.string()));
  }
  return folder / cleaned;
}

// The folder plays no part in the verdict, so an empty one will do.
bool is_plain_name(std::string_view name, const PathPolicy &policy) {
  try {
    confine_plain_name("", name, policy);
    return true;
  } catch (const UnsafePath &) {
    return false;
  }
}

// The filename() comparison rejects anything with a separator: `a/b` has the filename `b`, and
// `a/` an empty one.
bool is_normal_component(const fs::path &component) {
  return !component.empty() && component.filename() == component && component != "." &&
         component != "..";
}

// Works on the text alone, without expanding links or `..`. `/a/b/c` below `/a/` gives `b/c`;
// equal paths give an empty string, which differs from the nullopt for a path outside.
std::optional<std::string> relative_below(const fs::path &path, const fs::path &base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty()) {
      continue; // a trailing separator of the base
    }
    if (p == path.end() || *p != *b) {
      return std::nullopt;
    }
    ++p;
  }
  std::string rest;
  for (bool first = true; p != path.end(); ++p, first = false) {
    rest += (first ? "" : "/") + p->string();
  }
  return rest;
}

// An error while expanding either path counts as not inside, so a caller never gets true for a
// path that could not be resolved.
bool lies_inside(const fs::path &path, const fs::path &base) {
  try {
    return is_within(expand_links(fs::absolute(path)), expand_links(fs::absolute(base)));
  } catch (const std::exception &) {
    return false;
  }
}

std::optional<fs::path> try_confine(std::string_view relative, const PathPolicy &policy) {
  try {
    return confine(relative, policy);
  } catch (const UnsafePath &) {
    return std::nullopt;
  }
}

// Only UnsafePath becomes nullopt; other exceptions, such as a failed allocation, still reach the
// caller.
std::optional<fs::path> try_confine(const fs::path &base, std::string_view relative,
                                    const PathPolicy &policy) {
  try {
    return confine(base, relative, policy);
  } catch (const UnsafePath &) {
    return std::nullopt;
  }
}

fs::path resolve_inside(const fs::path &root, std::string_view relative) {
  return confine(root, relative, inside_folder);
}

// Appends the name as it is, without checking it. Unlike the `/` of fs::path, an absolute name
// does not replace the folder: `/a` and `/b` give `/a//b`.
std::string join_text(const fs::path &folder, std::string_view name) {
  const std::string &text = folder.native();
  std::string out;
  out.reserve(text.size() + 1 + name.size());
  out.append(text);
  if (!text.empty() && text.back() != '/') {
    out += '/';
  }
  out.append(name);
  return out;
}

} // namespace tolva::core

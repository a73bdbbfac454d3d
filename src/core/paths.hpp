// The one guard for path texts that come from outside (archive entries,
// manifests, addresses, commands) before they touch the file system. Each use
// states its own policy: how it treats "..", a root, a drive prefix, a
// backslash, "." and empty segments, an empty result and links on the way.
// A NUL byte is refused by every policy: the system calls would cut the name
// short there and reach another file than the one that was checked.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolva::core {

// How one use treats each case. Every first choice is the strict one, so a
// field left out refuses.
struct PathPolicy {
  // A ".." segment: refused, or it removes the segment before it (refused
  // when there is none, so the result never climbs above the top).
  enum class Parent { refuse, collapse };
  // A leading separator: refused, or dropped (with any that follow it).
  enum class Root { refuse, drop };
  // A drive prefix, an ASCII letter and ':' at the very start ("C:x",
  // "C:\x"): refused, or the two bytes dropped.
  enum class Drive { refuse, drop };
  // A backslash: refused, or a separator like "/".
  enum class Backslash { refuse, separator };
  // A "." segment, or an empty one ("a//b", a trailing "/"): refused, or dropped.
  enum class Segment { refuse, drop };
  // Nothing left after cleaning: refused, or the base itself.
  enum class Empty { refuse, base };
  // With a base: an existing link on the way (dangling ones too, also on the
  // way to a target that does not exist yet) must stay inside the real base,
  // or the text is judged alone and links are whatever the caller makes of them.
  enum class Links { stay_inside, follow };

  Parent parent;
  Root root;
  Drive drive;
  Backslash backslash;
  Segment dot;
  Segment empty_segment;
  Empty empty;
  Links links;
};

// A path text refused by a policy. `reason` tells whether the text itself
// leaves its folder (an absolute path, "..", a drive prefix, a backslash, a
// NUL, or whatever else the policy refuses) or an existing link on the way
// leads outside.
class UnsafePath : public Error {
public:
  enum class Reason { leaves, resolves_outside };
  UnsafePath(Reason reason, std::string relative, const std::string &message)
      : Error(message), reason_(reason), relative_(std::move(relative)) {}
  Reason reason() const { return reason_; }
  const std::string &relative() const { return relative_; }

private:
  Reason reason_;
  std::string relative_;
};

// The cleaned relative path (segments joined by "/", empty for nothing), or
// UnsafePath "{text} leaves its folder ({why})". The links choice needs a
// base and is not consulted here.
std::filesystem::path confine(std::string_view relative, const PathPolicy &policy);

// `base` joined with the cleaned path (links not expanded), or UnsafePath
// "{text} leaves {base} ({why})" and, for a link leading out,
// "{text} resolves outside {base}". Control bytes in the text are shown as
// "\xNN".
std::filesystem::path confine(const std::filesystem::path &base, std::string_view relative,
                              const PathPolicy &policy);

// The same with a refusal as nothing, for callers that skip what they refuse.
std::optional<std::filesystem::path> try_confine(std::string_view relative,
                                                 const PathPolicy &policy);
std::optional<std::filesystem::path>
try_confine(const std::filesystem::path &base, std::string_view relative, const PathPolicy &policy);

// The strict policy for a relative path joined inside a folder of ours:
// absolute paths, "..", drive prefixes and backslashes refused, "." and empty
// segments dropped (the empty path gives the root), links that lead out of
// the real root refused.
inline constexpr PathPolicy inside_folder{
    .parent = PathPolicy::Parent::refuse,
    .root = PathPolicy::Root::refuse,
    .drive = PathPolicy::Drive::refuse,
    .backslash = PathPolicy::Backslash::refuse,
    .dot = PathPolicy::Segment::drop,
    .empty_segment = PathPolicy::Segment::drop,
    .empty = PathPolicy::Empty::base,
    .links = PathPolicy::Links::stay_inside,
};

// An entry name as archive tools on any system write it, read leniently:
// "/" and "\" separate, a root or drive prefix is dropped, "." and empty
// segments too, and ".." removes the segment before it (refused above the
// top). Nothing left gives the base; links are not looked at.
inline constexpr PathPolicy archive_name{
    .parent = PathPolicy::Parent::collapse,
    .root = PathPolicy::Root::drop,
    .drive = PathPolicy::Drive::drop,
    .backslash = PathPolicy::Backslash::separator,
    .dot = PathPolicy::Segment::drop,
    .empty_segment = PathPolicy::Segment::drop,
    .empty = PathPolicy::Empty::base,
    .links = PathPolicy::Links::follow,
};

// Exactly one file name: every separator, root, drive prefix, ".", "..",
// empty segment and empty name refused, so the name can only be joined
// directly inside its folder.
inline constexpr PathPolicy plain_name{
    .parent = PathPolicy::Parent::refuse,
    .root = PathPolicy::Root::refuse,
    .drive = PathPolicy::Drive::refuse,
    .backslash = PathPolicy::Backslash::refuse,
    .dot = PathPolicy::Segment::refuse,
    .empty_segment = PathPolicy::Segment::refuse,
    .empty = PathPolicy::Empty::refuse,
    .links = PathPolicy::Links::follow,
};

// `folder` joined with `name` when the name is one plain name (the
// `plain_name` policy, no "/" and no control byte inside it); otherwise
// UnsafePath "{name} leaves {folder} ({why})". Touches no disk.
std::filesystem::path confine_plain_name(const std::filesystem::path &folder,
                                         std::string_view name);

// confine(root, relative, inside_folder).
std::filesystem::path resolve_inside(const std::filesystem::path &root, std::string_view relative);

} // namespace tolva::core

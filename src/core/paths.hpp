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
  // "C:\x"): refused, the two bytes dropped, or kept as two bytes of the
  // first name (what they are on this system).
  enum class Drive { refuse, drop, keep };
  // A backslash: refused, a separator like "/", or a byte of a name.
  enum class Backslash { refuse, separator, keep };
  // A "." segment, or an empty one ("a//b", a trailing "/"): refused, dropped,
  // or refused as the text's first segment and dropped after it.
  enum class Segment { refuse, drop, drop_after_first };
  // Nothing left after cleaning: refused, or the base itself.
  enum class Empty { refuse, base };
  // With a base: an existing link on the way (dangling ones too, also on the
  // way to a target that does not exist yet) must stay inside the real base,
  // or the text is judged alone and links are whatever the caller makes of them,
  // or any existing link below the base (the target included) is refused.
  enum class Links { stay_inside, follow, refuse };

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
// NUL, or whatever else the policy refuses), an existing link on the way
// leads outside, or (Links::refuse) there is a link on the way at all.
class UnsafePath : public Error {
public:
  enum class Reason { leaves, resolves_outside, through_link };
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
// "{text} resolves outside {base}", for a link refused,
// "{text} goes through a link in {base}". Control bytes in the text are shown
// as "\xNN".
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

// A file name as this system reads one: `plain_name`, except that a drive
// prefix is two ordinary bytes ("C:x.jar" is one name here).
inline constexpr PathPolicy file_name{
    .parent = PathPolicy::Parent::refuse,
    .root = PathPolicy::Root::refuse,
    .drive = PathPolicy::Drive::keep,
    .backslash = PathPolicy::Backslash::refuse,
    .dot = PathPolicy::Segment::refuse,
    .empty_segment = PathPolicy::Segment::refuse,
    .empty = PathPolicy::Empty::refuse,
    .links = PathPolicy::Links::follow,
};

// `folder` joined with `name` when the name is one plain name (`policy`,
// `plain_name` or `file_name`, no "/" and no control byte inside it); otherwise UnsafePath
// "{name} leaves {folder} ({why})". Touches no disk.
std::filesystem::path confine_plain_name(const std::filesystem::path &folder, std::string_view name,
                                         const PathPolicy &policy = plain_name);
// Whether `name` is one plain name by `policy`, for checks that have no folder.
bool is_plain_name(std::string_view name, const PathPolicy &policy = plain_name);

// Whether `component`, one element of a path as iterating it yields them, is a
// name: not empty, no root, no separator, not "." or "..". What a name may
// hold beyond that (a backslash, a ':', a NUL) is left to the caller's checks.
bool is_normal_component(const std::filesystem::path &component);

// For a path that comes whole (an argument, a variable): the components of
// `path` after those of `base`, joined by "/" (a trailing separator gives a
// last empty one), so a policy can judge them; nothing when `path` does not
// begin with `base`. Compared as written, touching no disk.
std::optional<std::string> relative_below(const std::filesystem::path &path,
                                          const std::filesystem::path &base);

// Whether `path`, with its existing links expanded (like realpath(3), the
// missing rest kept as written), lies inside the real `base`; false when a
// link on the way cannot be read.
bool lies_inside(const std::filesystem::path &path, const std::filesystem::path &base);

// confine(root, relative, inside_folder).
std::filesystem::path resolve_inside(const std::filesystem::path &root, std::string_view relative);

// The text of `folder` joined with `name` by one "/", for the hot paths that
// need the joined text only: joining two paths copies and splits both.
// `name` is taken as it stands (no checks; the caller has confined it).
std::string join_text(const std::filesystem::path &folder, std::string_view name);

} // namespace tolva::core

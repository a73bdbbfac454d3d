// Turning version file bytes into a `Version`, and merging a child (a loader
// profile, an installer's version file, the OptiFine record) over its parent
// into one self-contained `Version`. Both are pure.
#pragma once

#include "install/version.hpp"

#include <string>
#include <string_view>

namespace tolva::install {

// read_version_bytes under the context "parsing version JSON", the one
// context every caller uses for a version file's bytes.
Version parse_version_json(std::string_view bytes);

// What identifies a library across a merge: group and artifact, the
// classifier when the coordinate has one (the version never counts), and
// ":natives" when it has a `natives` map. "G:A:V" gives "G:A", "G:A:V:C:X"
// gives "G:A:C".
std::string library_merge_key(const Library &library);

// The child over the parent, both consumed. The child's `id`, no
// `inheritsFrom`; the child's value of every other single key when it has one
// (`assetIndex` and `javaVersion` whole, `downloads` entry by entry);
// `arguments` lists parent first, then child; libraries: the child's then the
// parent's, keeping the first of each merge key. Cannot fail.
Version merge_version_json(Version child, Version parent);

} // namespace tolva::install

// Turning version file bytes into a `Version`, and merging a child (a loader
// profile, an installer's version file, the OptiFine record) over its parent
// into one self-contained `Version`. Both are pure.
#pragma once

#include "install/spec.hpp"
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
// `arguments` lists parent first, then child; `logging` only when the child's
// holds a `client` entry (an empty object, as Forge's file has, or one without
// `client` counts as absent); libraries: every library of the
// child, then every library of the parent whose merge key no child library
// claims. Only a child library that its rules allow on `platform` claims its
// key: a file may list an artifact twice, an older copy for one system before
// the newer one for all (the publisher's 1.18.2 file does so for LWJGL), and
// a copy that this system never loads must not hide the one it does. Neither
// side is de-duplicated within itself; the rules downstream pick from what it
// lists, as they do for a plain version. Cannot fail.
Version merge_version_json(Version child, Version parent, const PlatformInfo &platform);

} // namespace tolva::install

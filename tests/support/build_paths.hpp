// Where this build and this checkout are. They are defined in one small file
// the build generates, so that no other test file's compilation names a
// folder: those compile the same in any build folder or checkout, and ccache
// finds them in a fresh one.
#pragma once

namespace tolva::test {

// The launcher executable of this build.
extern const char *const launcher_exe;
// The checkout the build was made from.
extern const char *const source_dir;
// The folder whose files the launcher embeds as its front end (the built
// front end, or the fallback pages when there was none).
extern const char *const asset_dir;

} // namespace tolva::test

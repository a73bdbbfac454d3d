// What the dynamic linker has made of a program file, read from the file
// itself: the facts that decide how a library may be bound into the process.
#pragma once

#include <filesystem>

namespace tolva::host {

// True when the ELF file at `path` has a copy relocation: the program keeps
// its own copy of a shared library's data object (`environ`, `stderr`,
// `__libc_single_threaded`, a vtable), and that library's code reads the
// copy, not its own. Also true when the file is not a 64-bit ELF file of this
// machine or cannot be read whole, since then nothing is known.
bool has_copy_relocations(const std::filesystem::path &path);

} // namespace tolva::host

// The folder name of an instance, made from its name.
#pragma once

#include <string>
#include <string_view>

namespace tolva::install {

// ASCII letters, digits, "_" and "." stay; every other character (each
// Unicode scalar value) becomes one "-"; "-" and "." are trimmed from both
// ends; an empty result is "instance".
std::string instance_folder_name(std::string_view name);

// The `n`th form of a folder name: the name itself for 1, else the name, "-"
// and the number ("instance-2"). Two names that map to one folder (every name
// in a non-Latin script maps to "instance") each get a folder of their own.
std::string numbered_folder_name(std::string_view folder, int n);

} // namespace tolva::install

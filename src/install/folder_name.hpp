// The folder name of an instance, made from its name.
#pragma once

#include <string>
#include <string_view>

namespace tolva::install {

// ASCII letters, digits, "_" and "." stay; every other character (each
// Unicode scalar value) becomes one "-"; "-" and "." are trimmed from both
// ends; an empty result is "instance".
std::string instance_folder_name(std::string_view name);

} // namespace tolva::install

// What an operation that ended half-way leaves of an instance, and taking it
// back: an instance an operation created and could not finish, and the
// staging folders of a modpack install whose process ended before it did.
#pragma once

#include "instances/instance.hpp"
#include "store/store.hpp"

#include <filesystem>
#include <string>

namespace tolva::instances {

// Takes back an instance an operation created and could not finish: its
// folder (when `with_folder`), then its row with everything that hangs on it.
// A failure of either is logged and left: the caller is failing with its own
// reason already, and a row left behind is an instance the player sees and
// can delete.
void remove_created_instance(const store::Store &store, const Instance &instance,
                             bool with_folder = true);

// The start of the name of a modpack install's staging folders, beside the
// instance folder: "." + the folder's name ("instance" when it has none or it
// is not UTF-8) + ".pack-". A number follows; its downloads go into the same
// name + ".parts".
std::string staging_prefix(const std::filesystem::path &instance_dir);

// The lock an install of the instance in `instance_dir` holds while it
// stages files ("{root}/tolva-install-locks/{folder}.lock", the lock of its
// game-version install too), across threads and processes.
std::filesystem::path staging_lock_path(const std::filesystem::path &root,
                                        const std::filesystem::path &instance_dir);

// Removes the staging folders of the instance in `instance_dir` that no
// install holds now: those of an install whose process ended half-way. One
// that runs holds the instance's lock and keeps its own.
void remove_unfinished_staging(const std::filesystem::path &root,
                               const std::filesystem::path &instance_dir);

// The same for every instance folder under "{root}/instances": at start.
void remove_all_unfinished_staging(const std::filesystem::path &root);

} // namespace tolva::instances

// A start that fails before the page can speak: the player of the desktop
// launcher sees why in a native message box, in the language they chose, as
// well as the line on standard error that a terminal shows.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace tolva::host {

enum class StartFailureCause { data_folder, disk_full, data_in_use, other };

// What the failure of a start is for the player, decided from the types of
// its chain: a data folder the launcher may not write (a read-only database,
// an operating system's "permission denied" or "read-only file system"), a
// full disk, a database another program holds, or anything else.
StartFailureCause start_failure_cause(std::exception_ptr error);

// The sentences of the message box in one language ("fa" or "en").
struct StartFailureWords {
  std::string title;
  std::string message;
  std::string details;
  std::string close;
};
StartFailureWords start_failure_words(StartFailureCause cause, const std::string &language);

// The language the player chose on the page ("language" of settings.json in
// the data root, "fa" or "en"), Persian when none can be read.
std::string saved_language(const std::filesystem::path &data_root);
std::string saved_language();

// Shows the failure in a GTK message box and returns once it is closed, or
// at once when the start is headless, there is no display, or GTK cannot be
// loaded. A termination request while it shows ends the process with 101,
// the status of the failed start.
void show_start_failure(std::exception_ptr error);

} // namespace tolva::host

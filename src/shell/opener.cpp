#include "shell/opener.hpp"

#include "core/error.hpp"
#include "core/process.hpp"
#include "failure_catalogue.hpp"

#include <fmt/format.h>
#include <string>

namespace tolva::shell {

namespace {

// The exit codes xdg-open documents.
std::string xdg_open_failure(int code) {
  switch (code) {
  case 1:
    return "xdg-open was called wrongly";
  case 2:
    return "the file does not exist";
  case 3:
    return "no program to open it was found";
  case 4:
    return "the program that opens it failed";
  default:
    return fmt::format("xdg-open ended with exit code {}", code);
  }
}

} // namespace

void open_with_default_handler(std::string_view target) {
  const std::string text(target);
  // Every caller passes an absolute path or an http(s) address; a text that
  // xdg-open could read as an option is never handed over.
  if (text.empty() || text.front() == '-') {
    throw failures::open_refused(text);
  }
  core::ProcessOptions options;
  options.program = "xdg-open";
  options.args = {"xdg-open", text};
  options.null_stdin = true;
  auto child = with_context("starting xdg-open", [&] { return core::Process::spawn(options); });
  const auto status = child.wait_for(opener_report_wait);
  if (!status || status->success()) {
    return;
  }
  if (status->code) {
    throw failures::open_failed(text, xdg_open_failure(*status->code));
  }
  throw failures::open_ended(text, status->describe());
}

} // namespace tolva::shell

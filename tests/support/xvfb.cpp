#include "support/xvfb.hpp"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace tolva::test {

namespace {

using namespace std::chrono_literals;

bool on_path(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

core::RunResult run_tool(const std::string &display, std::vector<std::string> args) {
  core::ProcessOptions options;
  options.program = args[0];
  options.args = std::move(args);
  options.null_stdin = true;
  options.extra_env = {{"DISPLAY", display}};
  // Bounded: these tools answer at once from a local server.
  return core::run_capture(options, 20s);
}

} // namespace

Xvfb::Xvfb(core::Process process, std::string display, core::UniqueFd out, core::UniqueFd err)
    : process_(std::move(process)), out_(std::move(out)), err_(std::move(err)),
      display_(std::move(display)) {}

Xvfb::~Xvfb() {
  if (process_) {
    process_->terminate_then_kill(2s);
  }
}

std::unique_ptr<Xvfb> Xvfb::start(std::string &why, bool terminate) {
  if (!on_path("Xvfb")) {
    why = "Xvfb is not installed (scripts/setup installs the package xvfb)";
    return nullptr;
  }
  core::ProcessOptions options;
  options.program = "Xvfb";
  // -displayfd picks a free display and writes its number to our pipe.
  options.args = {"Xvfb",         "-displayfd", "1",   "-screen", "0",
                  "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  if (terminate) {
    options.args.push_back("-terminate");
  }
  options.null_stdin = true;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  core::Process process = core::Process::spawn(options);
  core::UniqueFd out = process.take_stdout();
  core::UniqueFd err = process.take_stderr();
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (number.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      why = "Xvfb did not report its display within 20 s";
      process.terminate_then_kill(1s);
      return nullptr;
    }
    pollfd p{out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    char buffer[64];
    ssize_t n = ready > 0 ? ::read(out.get(), buffer, sizeof buffer) : 0;
    if (ready > 0 && n <= 0) {
      why = "Xvfb ended before it reported a display";
      process.terminate_then_kill(1s);
      return nullptr;
    }
    number.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  }
  number.resize(number.find('\n'));
  return std::unique_ptr<Xvfb>(
      new Xvfb(std::move(process), ":" + number, std::move(out), std::move(err)));
}

std::vector<XWindow> x_windows(const std::string &display) {
  std::vector<XWindow> windows;
  core::RunResult tree = run_tool(display, {"xwininfo", "-root", "-children"});
  // `     0x200001 "name": ("res" "class")  480x132+0+0  +0+0`
  static const std::regex line(
      R"re(^\s+(0x[0-9a-f]+) (?:"([^"]*)"|\(has no name\)).*?\s(\d+)x(\d+)[+-])re");
  std::istringstream lines(tree.out);
  std::string text;
  while (std::getline(lines, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) {
      continue;
    }
    XWindow w;
    w.id = m[1];
    w.name = m[2];
    w.width = std::stoi(m[3]);
    w.height = std::stoi(m[4]);
    core::RunResult info = run_tool(display, {"xwininfo", "-id", w.id});
    w.viewable = info.out.find("Map State: IsViewable") != std::string::npos;
    core::RunResult role = run_tool(display, {"xprop", "-id", w.id, "WM_WINDOW_ROLE"});
    static const std::regex role_line(R"re(WM_WINDOW_ROLE\(STRING\) = "([^"]*)")re");
    std::smatch r;
    if (std::regex_search(role.out, r, role_line)) {
      w.role = r[1];
    }
    windows.push_back(std::move(w));
  }
  return windows;
}

std::optional<XWindow> x_window_with_role(const std::string &display, const std::string &role) {
  for (auto &w : x_windows(display)) {
    if (w.role == role) {
      return w;
    }
  }
  return std::nullopt;
}

std::string x_property(const std::string &display, const std::string &window,
                       const std::string &property) {
  return run_tool(display, {"xprop", "-id", window, property}).out;
}

bool x_screenshot(const std::string &display, const std::string &window,
                  const std::filesystem::path &file) {
  std::filesystem::create_directories(file.parent_path());
  return run_tool(display, {"import", "-window", window, file.string()}).status.success();
}

std::filesystem::path artifacts_dir(const std::filesystem::path &fallback) {
  const char *dir = std::getenv("TOLVA_ARTIFACTS");
  return dir && *dir ? std::filesystem::path(dir) : fallback;
}

} // namespace tolva::test

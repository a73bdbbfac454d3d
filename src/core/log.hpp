// Diagnostics: one spdlog logger per module, named "launcher_lib::<module>".
// No sink is configured by default; a test may attach one (see capture_logs).
#pragma once

#include <memory>
#include <spdlog/spdlog.h>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {

std::shared_ptr<spdlog::logger> logger(std::string_view module);

// Every line logged through any module logger while it lives is recorded.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  std::vector<std::string> lines() const;

private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

} // namespace tolva::core

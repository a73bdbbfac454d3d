/*
 * Keeps one logger per module name in a process-wide registry and lets a LogCapture record what
 * they log. A logger made during a capture gets its sink on creation, and the capture adds the
 * sink to loggers that exist already, so either order works. The registry's mutex covers both
 * steps.
 */
#include "core/log.hpp"

#include <map>
#include <mutex>
#include <spdlog/sinks/base_sink.h>

namespace tolva::core {

namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> lines() {
    // The base sink holds this same mutex while it calls sink_it_, so the copy never sees a
    // half-added line.
    std::lock_guard lock(mutex_);
    return lines_;
  }

protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    lines_.emplace_back(fmt::format("{} {}: {}", spdlog::level::to_string_view(msg.level),
                                    msg.logger_name, msg.payload));
  }
  void flush_() override {}

private:
  std::vector<std::string> lines_;
};

struct Registry {
  std::mutex mutex;
  // The transparent comparison lets a lookup use a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<CaptureSink> capture;
};

Registry &registry() {
  static Registry r;
  return r;
}

} // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(module);
  if (it != r.loggers.end()) {
    return it->second;
  }
  auto made = std::make_shared<spdlog::logger>("launcher_lib::" + std::string(module));
  made->set_level(spdlog::level::debug);
  if (r.capture) {
    made->sinks().push_back(r.capture);
  }
  r.loggers.emplace(std::string(module), made);
  return made;
}

struct LogCapture::Impl {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  r.capture = impl_->sink;
  for (auto &[name, log] : r.loggers) {
    log->sinks().push_back(impl_->sink);
  }
}

LogCapture::~LogCapture() {
  auto &r = registry();
  std::lock_guard lock(r.mutex);
  // Cleared first, so loggers made from here on start without the sink.
  r.capture.reset();
  for (auto &[name, log] : r.loggers) {
    auto &sinks = log->sinks();
    std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(impl_->sink));
  }
}

std::vector<std::string> LogCapture::lines() const { return impl_->sink->lines(); }

} // namespace tolva::core

/*
 * Turns settings, instance and request values into lists of separate arguments for the JVM and the
 * game. launch_jvm_args builds on jvm_memory_args, which in turn splits the user's text with
 * split_command_line. The two share one rule: the heap limit is the first element, so it can be
 * replaced in place.
 */
#include "launch/arguments.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolva::launch {

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  // Holds the quote character that is open. The other kind is then plain text, so "it's" in double
  // quotes gives it's.
  std::optional<char32_t> open;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto step = core::decode_utf8_next(text, offset);
    const std::string_view bytes = text.substr(offset, step.length);
    offset += step.length;
    if (open) {
      if (step.valid && step.scalar == *open) {
        open.reset();
      } else {
        current += bytes;
      }
      continue;
    }
    if (step.valid && (step.scalar == U'"' || step.scalar == U'\'')) {
      open = step.scalar;
      // Outlives the closing quote, so that a word of nothing but quotes is still pushed although
      // `current` is empty.
      quoted = true;
      continue;
    }
    if (step.valid && core::is_white_space(step.scalar)) {
      if (!current.empty() || quoted) {
        out.push_back(std::move(current));
        current.clear();
        quoted = false;
      }
      continue;
    }
    current += bytes;
  }
  // Pushes the last word, which no white space ended. A quote left open runs to the end of the
  // text without an error.
  if (!current.empty() || quoted) {
    out.push_back(std::move(current));
  }
  return out;
}

namespace {

std::string heap_arg(std::uint32_t mb) { return "-Xmx" + std::to_string(mb) + "M"; }

} // namespace

std::vector<std::string> jvm_memory_args(const store::Settings &settings) {
  std::vector<std::string> out{heap_arg(std::max<std::uint32_t>(settings.memoryMb, 512))};
  for (auto &arg : split_command_line(settings.javaArgs)) {
    out.push_back(std::move(arg));
  }
  return out;
}

std::vector<std::string> window_size_args(const store::Settings &settings) {
  return {"--width", std::to_string(std::max<std::uint32_t>(settings.width, 1)), "--height",
          std::to_string(std::max<std::uint32_t>(settings.height, 1))};
}

std::vector<std::string> launch_jvm_args(const store::Settings &settings,
                                         const JvmArgInputs &inputs) {
  auto out = jvm_memory_args(settings);
  if (inputs.request_memory_mb) {
    out.front() = heap_arg(*inputs.request_memory_mb);
  } else if (inputs.has_instance && inputs.instance_memory_mb) {
    const double share = std::floor(0.8 * static_cast<double>(inputs.total_memory_mb));
    const auto max32 = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    // With 16384 MB the share is 13107, so a wish for 20000 becomes 13107. With 1000 MB the share
    // is 800 and the limit rises to 1024.
    const auto limit =
        std::max<std::uint32_t>(1024, static_cast<std::uint32_t>(std::clamp(share, 0.0, max32)));
    const auto wanted = *inputs.instance_memory_mb;
    out.front() = heap_arg(wanted < 512 ? 512 : std::min(wanted, limit));
  }
  if (inputs.has_instance) {
    for (const auto &arg : inputs.instance_jvm_args) {
      // Compares whole strings with the list as it grows, so repeats within the instance's own
      // arguments are dropped too, while -Da=1 and -Da=2 both stay.
      if (std::find(out.begin(), out.end(), arg) == out.end()) {
        out.push_back(arg);
      }
    }
  }
  out.insert(out.end(), inputs.session_jvm_args.begin(), inputs.session_jvm_args.end());
  return out;
}

std::vector<std::string> server_join_args(std::string_view server, bool quick_play) {
  const std::string address = core::trim(server);
  if (address.empty()) {
    return {};
  }
  if (quick_play) {
    return {"--quickPlayMultiplayer", address};
  }
  const auto colon = address.rfind(':');
  // "host:25565" is split into host and port; "host:" has no digits after the colon and is passed
  // on whole.
  if (colon != std::string::npos && colon + 1 < address.size() &&
      std::all_of(address.begin() + static_cast<std::ptrdiff_t>(colon) + 1, address.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    return {"--server", address.substr(0, colon), "--port", address.substr(colon + 1)};
  }
  return {"--server", address};
}

} // namespace tolva::launch

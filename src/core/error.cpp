#include "core/error.hpp"

#include <cerrno>
#include <regex>

namespace tolva {

void throw_errno(int err) {
  std::error_code code(err, std::generic_category());
  throw OsError(code, code.message());
}

void throw_errno() { throw_errno(errno); }

namespace {

void append_chain(std::string &out, const std::exception &error) {
  if (!out.empty()) {
    out += ": ";
  }
  out += error.what();
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    append_chain(out, inner);
  } catch (...) {
    out += ": unknown error";
  }
}

} // namespace

std::string error_text(const std::exception &error) {
  std::string out;
  append_chain(out, error);
  return out;
}

std::string error_text(std::exception_ptr error) {
  if (!error) {
    return "";
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return error_text(e);
  } catch (...) {
    return "unknown error";
  }
}

bool is_disk_full(const std::exception &error) {
  const auto full_code = [](const std::error_code &code) {
    return (code.category() == std::generic_category() ||
            code.category() == std::system_category()) &&
           (code.value() == ENOSPC || code.value() == EDQUOT);
  };
  if (dynamic_cast<const DiskFull *>(&error)) {
    return true;
  }
  if (const auto *os = dynamic_cast<const OsError *>(&error); os && full_code(os->code())) {
    return true;
  }
  if (const auto *sys = dynamic_cast<const std::system_error *>(&error);
      sys && full_code(sys->code())) {
    return true;
  }
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &inner) {
    return is_disk_full(inner);
  } catch (...) {
  }
  return false;
}

bool is_disk_full(std::exception_ptr error) {
  if (!error) {
    return false;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return is_disk_full(e);
  } catch (...) {
  }
  return false;
}

const CatalogueEntry *catalogued(const std::exception &error) {
  const CatalogueEntry *inner = nullptr;
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception &cause) {
    inner = catalogued(cause);
  } catch (...) {
  }
  return inner ? inner : dynamic_cast<const CatalogueEntry *>(&error);
}

void throw_flat(const std::exception &error) {
  std::string text = error_text(error);
  if (const CatalogueEntry *entry = catalogued(error)) {
    throw Failure(entry->id(), entry->params(), text);
  }
  throw Error(text);
}

// The rethrown object is the one `error` holds, so the pointer lives as long
// as `error` does.
const CatalogueEntry *catalogued(std::exception_ptr error) {
  if (!error) {
    return nullptr;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return catalogued(e);
  } catch (...) {
  }
  return nullptr;
}

std::string redact(std::string_view text) { return redact(text, {}); }

namespace {

template <typename Secrets>
std::string redact_secrets(std::string_view text, const Secrets &secrets) {
  std::string out(text);
  for (std::string_view secret : secrets) {
    if (secret.size() < 4) {
      continue;
    }
    for (auto pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos)) {
      out.replace(pos, secret.size(), "<redacted>");
      pos += 10;
    }
  }
  static const std::regex patterns[] = {
      // --accessToken value, --uuid stays: only credential flags.
      std::regex(R"re((--(?:accessToken|session|password|clientToken)\s+)\S+)re",
                 std::regex::icase),
      std::regex(R"re((\b(?:authorization|x-tolva-token|cookie)\s*:\s*)(?:bearer\s+)?\S+)re",
                 std::regex::icase),
      std::regex(
          R"re(("(?:access_?token|accessToken|refresh_?token|refreshToken|id_token|token|password|Token|session_token|clientToken|device_code)"\s*:\s*")[^"]*)re",
          std::regex::icase),
      std::regex(R"re(((?:access_token|refresh_token|password|token|code)=)[^&\s]+)re",
                 std::regex::icase),
      // JWT-shaped words (three base64url segments, the first starting "eyJ").
      std::regex(R"re(()eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]*)re"),
  };
  for (const auto &pattern : patterns) {
    out = std::regex_replace(out, pattern, "$1<redacted>");
  }
  return out;
}

} // namespace

std::string redact(std::string_view text, std::initializer_list<std::string_view> secrets) {
  return redact_secrets(text, secrets);
}

std::string redact(std::string_view text, const std::vector<std::string> &secrets) {
  return redact_secrets(text, secrets);
}

std::vector<std::string> session_secrets(std::string_view access_token) {
  constexpr std::size_t shortest = 8;
  std::vector<std::string> out;
  if (access_token.size() < shortest) {
    return out;
  }
  out.emplace_back(access_token);
  if (access_token.find('.') == std::string_view::npos) {
    return out;
  }
  std::string_view rest = access_token;
  while (!rest.empty()) {
    const std::size_t dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    if (segment.size() >= shortest) {
      out.emplace_back(segment);
    }
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  }
  return out;
}

} // namespace tolva

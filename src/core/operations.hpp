// Long operations are cancelled by an id the front end chooses. The registry
// maps each id to its token; a cancel may arrive before the operation
// registers, and the operation then starts cancelled.
#pragma once

#include "core/cancel.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolva::core {

class OperationRegistry {
public:
  // Takes the entry of `id` or inserts a new token; returns a copy.
  CancelToken take_or_insert(const std::string &id);
  // Inserts a fresh token under `id`, replacing any entry.
  CancelToken replace(const std::string &id);
  // Removes the entry of `id`, if any.
  void remove(const std::string &id);
  // Takes or inserts the entry of `id`, then cancels it.
  void cancel_or_insert(const std::string &id);
  // Cancels the entry of `id` when present; inserts nothing. True when found.
  bool cancel_existing(const std::string &id);
  std::optional<CancelToken> find(const std::string &id) const;
  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, CancelToken> entries_;
};

} // namespace tolva::core

// The maker's game-server API on the test's FakeServices: every request the
// launcher sends it, answered from a small model of one account (servers,
// their allocations, resources, requirement, live query, startup variables,
// subdomain, and share links that can be created, listed, resolved and
// revoked). A test scripts an answer for one route over the model, stalls a
// route, and reads the request log.
//
// Authenticated routes want "Bearer {token}" and answer 401 otherwise; the
// public share-link route ignores the header.
#pragma once

#include "core/json.hpp"
#include "support/fake_services.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tolva::test {

class FakeGameServerApi {
public:
  // Serves below `prefix` of `services` (the game-server base of the test
  // settings).
  explicit FakeGameServerApi(FakeServices &services, std::string prefix = "/game_server");

  // The answer to "METHOD target" (target: the path below the prefix with its
  // query, as sent), in place of the model's.
  void script(const std::string &method, const std::string &target, Answer answer);
  // Every answer to that route waits `delay` before its head.
  void stall(const std::string &method, const std::string &target, std::chrono::milliseconds delay);
  // Answers to that route wait until `open_gates()` (or 30 s): a stall the
  // test ends itself.
  void gate(const std::string &method, const std::string &target);
  void open_gates();
  // Forgets every gate and what was held: the next gate holds again.
  void clear_gates();
  // Waits until this many requests wait at gates; false after `limit`.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Requests below the prefix, in arrival order, targets without the prefix.
  std::vector<RecordedRequest> log() const;
  std::vector<std::string> targets() const; // "METHOD target" of each

  std::string token = "gs-token";

  // The model. Share codes are handed out as "SHARE001", "SHARE002", ...
  Json servers = Json::array();
  std::map<std::int64_t, Json> network, resources, requirement, content, profile, query, startup,
      subdomain;
  std::vector<Json> share_links;            // the owner's view (ShareLink)
  std::map<std::string, Json> public_links; // code -> PublicShareLink
  std::vector<std::string> power_signals;   // "{id}:{signal}" in order

  // One running fabric server (id 42) with every read answered.
  void add_default_server();
  // A server share link for server 42; its code.
  std::string add_server_share_link();

private:
  Answer answer(const RecordedRequest &request);
  Answer model_answer(const std::string &method, const std::string &target,
                      const std::string &body);

  std::string prefix_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> scripted_;
  std::map<std::string, std::chrono::milliseconds> stalls_;
  std::set<std::string> gates_;
  bool gates_open_ = false;
  std::size_t held_ = 0;
  std::condition_variable changed_;
  std::vector<RecordedRequest> log_;
  int next_link_ = 1;
};

} // namespace tolva::test

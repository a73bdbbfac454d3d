/*
 * Answers requests below a prefix from JSON tables kept in memory. A single prefix route hands
 * each request to answer(), which logs it, waits at a gate if one is set, and then chooses between
 * a scripted answer, a 401 and model_answer(). Scripts, stalls and gates share one key, "METHOD
 * target" without the prefix. The log, these settings and the model are used under mutex_ while
 * answering, and changed_ carries both the arrival of a request at a gate and the opening of the
 * gates.
 */
#include "support/fake_game_server_api.hpp"

#include "support/waits.hpp"

#include <fmt/format.h>

#include <regex>

namespace tolva::test {

namespace {

Answer json_answer(const Json &value, int status = 200) {
  return Answer::json(value.dump(), status);
}

} // namespace

FakeGameServerApi::FakeGameServerApi(FakeServices &services, std::string prefix)
    : prefix_(std::move(prefix)) {
  Route route;
  route.method = "";
  route.path = prefix_ + "/";
  route.match = PathMatch::prefix;
  // The handler holds a bare pointer to this object, so the object must outlive any request the
  // services still deliver to the route.
  route.handler = [this](const RecordedRequest &request) { return answer(request); };
  services.route(std::move(route));
}

void FakeGameServerApi::script(const std::string &method, const std::string &target,
                               Answer answer) {
  std::lock_guard lock(mutex_);
  // A second script for the same key replaces the first. The entry is not used up by a request: it
  // answers until it is replaced.
  scripted_.insert_or_assign(method + " " + target, std::move(answer));
}

void FakeGameServerApi::stall(const std::string &method, const std::string &target,
                              std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  stalls_.insert_or_assign(method + " " + target, delay);
}

void FakeGameServerApi::gate(const std::string &method, const std::string &target) {
  std::lock_guard lock(mutex_);
  // After open_gates() a new gate holds nothing, because gates_open_ stays true until
  // clear_gates().
  gates_.insert(method + " " + target);
}

void FakeGameServerApi::open_gates() {
  {
    std::lock_guard lock(mutex_);
    gates_open_ = true;
  }
  changed_.notify_all();
}

// Call this once the released requests have moved on: one that has not yet woken would find
// gates_open_ false again and keep waiting.
void FakeGameServerApi::clear_gates() {
  std::lock_guard lock(mutex_);
  gates_.clear();
  gates_open_ = false;
  held_ = 0;
}

bool FakeGameServerApi::wait_for_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // held_ counts arrivals at gates since the last clear_gates() and does not fall when a request
  // goes on, so a count reached once stays reached.
  return changed_.wait_for(lock, wait_limit(limit), [&] { return held_ >= count; });
}

std::vector<RecordedRequest> FakeGameServerApi::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> FakeGameServerApi::targets() const {
  std::vector<std::string> out;
  // log() takes mutex_ itself and returns a copy. Locking here as well would deadlock, as the
  // mutex is not recursive.
  for (const RecordedRequest &request : log()) {
    out.push_back(request.method + " " + request.target);
  }
  return out;
}

void FakeGameServerApi::add_default_server() {
  std::lock_guard lock(mutex_);
  const std::int64_t id = 42;
  // The list grows with each call while the tables below are overwritten, so a second call lists
  // id 42 twice. The profile table gets no row, so "client-profile" answers 404 until a test adds
  // one.
  servers.push_back(
      Json{{"id", id},
           {"name", "Survival"},
           {"status", "running"},
           {"pelicanIdentifier", "pel-42"},
           {"game",
            {{"name", "Minecraft"},
             {"modLoader", "fabric"},
             {"mapEdition", "java"},
             {"image", "https://img.test/42.png"}}},
           {"plan", {{"title", "Small"}, {"memory", 4096}, {"disk", 10240}, {"cpu", 200}}}});
  network[id] = Json::array(
      {Json{{"ip", "10.0.0.5"}, {"ip_alias", "127.0.0.1"}, {"port", 25565}, {"is_default", true}}});
  // The memory limit agrees with the plan above: 4096 MiB times 1048576 is 4294967296 bytes.
  resources[id] = Json{{"current_state", "running"},
                       {"is_suspended", false},
                       {"resources",
                        {{"memory_bytes", 1073741824},
                         {"memory_limit_bytes", 4294967296},
                         {"cpu_absolute", 12.5},
                         {"disk_bytes", 2147483648},
                         {"uptime", 3600000}}}};
  requirement[id] = Json{{"status", "none"}};
  content[id] = Json{{"revision", "none"}, {"status", "none"}};
  // The motd starts with the UTF-8 bytes of the section sign. The literal is split after them
  // because the "a" that follows is a hex digit and would otherwise be read as part of the escape.
  query[id] = Json{{"online", true},
                   {"version", "Paper 1.21.4"},
                   {"motd", "\xC2\xA7"
                            "aHello   World\n"},
                   {"players", {{"online", 2}, {"max", 20}}}};
  startup[id] =
      Json::array({Json{{"env_variable", "MINECRAFT_VERSION"}, {"server_value", "1.21.4"}}});
  subdomain[id] = Json{{"hostname", "mc.example.test"}, {"bareHostnameWorks", true}};
}

std::string FakeGameServerApi::add_server_share_link() {
  std::lock_guard lock(mutex_);
  // One number gives both the code and the id: 7 makes SHARE007 and id 7. Instance links draw on
  // the same counter, so the two kinds never share a code or an id.
  const std::string code = fmt::format("SHARE{:03}", next_link_);
  const int id = next_link_++;
  share_links.push_back(Json{{"id", id},
                             {"kind", "server"},
                             {"url", "https://play.test/j/" + code},
                             {"title", "Survival"},
                             {"expiresAt", "2030-01-01T00:00:00Z"},
                             {"createdAt", "2026-01-01T00:00:00Z"}});
  // The key must equal the last path segment of the url above, because revoking a link cuts the
  // code out of that url to find this entry.
  public_links[code] = Json{{"kind", "server"},
                            {"title", "Survival"},
                            {"expiresAt", "2030-01-01T00:00:00Z"},
                            {"server",
                             {{"id", 42},
                              {"name", "Survival"},
                              {"status", "ACTIVE"},
                              {"address", "127.0.0.1:25565"},
                              {"loader", "fabric"},
                              {"clientPack", nullptr},
                              {"clientPackStatus", "none"}}}};
  return code;
}

Answer FakeGameServerApi::answer(const RecordedRequest &request) {
  RecordedRequest logged = request;
  // Only the prefix is cut and the slash after it stays: "/game_server/servers?limit=100" is
  // logged and matched as "/servers?limit=100".
  logged.target = request.target.substr(prefix_.size());
  logged.path = request.path.substr(prefix_.size());
  const std::string key = request.method + " " + logged.target;
  std::chrono::milliseconds delay{0};
  std::optional<Answer> scripted;
  {
    // Logging, stall and script are settled before the gate. A held request therefore already
    // shows in log(), and a script added while it is held comes too late for it, whereas changes
    // to the model still reach it.
    std::lock_guard lock(mutex_);
    log_.push_back(logged);
    if (auto it = stalls_.find(key); it != stalls_.end()) {
      delay = it->second;
    }
    if (auto it = scripted_.find(key); it != scripted_.end()) {
      scripted = it->second;
    }
  }
  {
    std::unique_lock lock(mutex_);
    if (gates_.contains(key) && !gates_open_) {
      // Wakes wait_for_held(), which sleeps on the same condition variable. The wait below gives
      // up mutex_, so other requests are served in the meantime.
      ++held_;
      changed_.notify_all();
      // Bounded, so a test that never opens the gate still ends.
      changed_.wait_for(lock, wait_limit(std::chrono::seconds(30)), [&] { return gates_open_; });
    }
  }
  Answer out;
  // A script is taken before the token is checked, so it also answers requests without a valid
  // header.
  if (scripted) {
    out = *scripted;
  } else if (!logged.path.starts_with("/launcher/share-links/") &&
             request.header("Authorization") != "Bearer " + token) {
    out = Answer::json(R"({"error":"unauthorized"})", 401);
  } else {
    std::lock_guard lock(mutex_);
    out = model_answer(request.method, logged.target, request.body);
  }
  // The longer delay wins and the two are not added: a script with 200 ms on a route stalled by
  // 500 ms waits 500 ms.
  out.delay = std::max(out.delay, delay);
  return out;
}

// Expects the caller to hold mutex_ and takes no lock itself, so it must not call the public
// methods that do. The branches are tried in order, and a target that none of them takes gets 404.
Answer FakeGameServerApi::model_answer(const std::string &method, const std::string &target,
                                       const std::string &body) {
  // The whole target has to match: "/servers/42/network?active=1" gives id 42 and "network". The
  // query is accepted but changes nothing, and a different query falls through to the 404 at the
  // end.
  static const std::regex server_route(R"(/servers/(-?\d+)/([a-z-]+)(\?active=1)?)");
  std::smatch match;
  if (method == "GET" && target == "/servers?limit=100") {
    return json_answer(servers);
  }
  if (std::regex_match(target, match, server_route)) {
    const std::int64_t id = std::stoll(match[1]);
    const std::string what = match[2];
    const auto from = [&](const std::map<std::int64_t, Json> &table) {
      auto it = table.find(id);
      return it == table.end() ? Answer::status_only(404) : json_answer(it->second);
    };
    if (method == "POST" && what == "power") {
      // Parsing without exceptions turns a broken body into a value that is no object, which
      // leaves the signal empty.
      const Json sent = Json::parse(body, nullptr, false);
      const std::string signal = sent.is_object() ? sent.value("signal", "") : "";
      power_signals.push_back(fmt::format("{}:{}", id, signal));
      if (auto it = resources.find(id); it != resources.end()) {
        // Anything but "stop" and "kill" means running, the empty signal included. A server
        // without a resources row still has its signal recorded and gets 204.
        it->second["current_state"] = signal == "stop" || signal == "kill" ? "offline" : "running";
      }
      return Answer::status_only(204);
    }
    if (method != "GET") {
      return Answer::status_only(405);
    }
    if (what == "network")
      return from(network);
    if (what == "resources")
      return from(resources);
    if (what == "client-requirement")
      return from(requirement);
    if (what == "client-content")
      return from(content);
    // Unlike the other tables, the row is wrapped: the client receives it under a "profile" key.
    if (what == "client-profile") {
      auto it = profile.find(id);
      return it == profile.end() ? Answer::status_only(404)
                                 : json_answer(Json{{"profile", it->second}});
    }
    if (what == "query")
      return from(query);
    if (what == "startup")
      return from(startup);
    if (what == "subdomain")
      return from(subdomain);
    return Answer::status_only(404);
  }
  if (method == "GET" && target == "/share-links") {
    return json_answer(Json(share_links));
  }
  if (method == "DELETE" && target.starts_with("/share-links/")) {
    const std::string id = target.substr(std::string_view("/share-links/").size());
    for (Json &link : share_links) {
      if (std::to_string(link["id"].get<std::int64_t>()) == id) {
        // The owner's list keeps the link, now marked as revoked, and only the public entry goes.
        // A repeated DELETE finds the link again and also answers 204.
        link["revokedAt"] = "2026-06-01T00:00:00Z";
        const std::string url = link.value("url", "");
        public_links.erase(url.substr(url.rfind('/') + 1));
        return Answer::status_only(204);
      }
    }
    return Answer::status_only(404);
  }
  if (method == "POST" && target == "/launcher/instance-share-links") {
    // A body that is not a JSON object is refused before a code is used up. Missing fields are let
    // through as empty strings.
    const Json sent = Json::parse(body, nullptr, false);
    if (!sent.is_object()) {
      return Answer::status_only(400);
    }
    const std::string code = fmt::format("SHARE{:03}", next_link_);
    const int id = next_link_++;
    Json link{{"id", id},
              {"kind", "instance"},
              {"url", "https://play.test/i/" + code},
              {"title", sent.value("instanceName", "")},
              {"instanceName", sent.value("instanceName", "")},
              {"projectId", sent.value("projectId", "")},
              {"versionId", sent.value("versionId", "")},
              {"minecraftVersion", sent.value("minecraftVersion", "")},
              {"loader", sent.value("loader", "")},
              {"expiresAt", "2030-01-01T00:00:00Z"},
              {"createdAt", "2026-01-01T00:00:00Z"}};
    share_links.push_back(link);
    // The public view is built from the owner's record so that the two agree. It leaves out the id
    // and creation time and groups the pack's fields under "modpack".
    public_links[code] = Json{{"kind", "instance"},
                              {"title", link["title"]},
                              {"instanceName", link["instanceName"]},
                              {"expiresAt", link["expiresAt"]},
                              {"modpack",
                               {{"projectId", link["projectId"]},
                                {"versionId", link["versionId"]},
                                {"minecraftVersion", link["minecraftVersion"]},
                                {"loader", link["loader"]}}}};
    return json_answer(link, 201);
  }
  if (method == "GET" && target.starts_with("/launcher/share-links/")) {
    auto it = public_links.find(target.substr(std::string_view("/launcher/share-links/").size()));
    return it == public_links.end() ? Answer::status_only(404) : json_answer(it->second);
  }
  return Answer::status_only(404);
}

} // namespace tolva::test

#include "servers/hosted/reads.hpp"

#include "client_content/rules.hpp"
#include "failure_catalogue.hpp"
#include "servers/hosted/api.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolva::servers::hosted {

namespace {

std::string server_path(std::int64_t id, std::string_view rest) {
  return fmt::format("/servers/{}/{}", id, rest);
}

// The outcome of one read of the detail: its value or the failure's text
// with its failure object.
template <typename T> struct Outcome {
  std::optional<T> value;
  std::optional<std::string> error;
  std::optional<Json> failure;
};

template <typename F> auto outcome_of(F &&read) -> Outcome<decltype(read())> {
  Outcome<decltype(read())> out;
  try {
    out.value.emplace(read());
  } catch (const std::exception &failure) {
    out.error = error_text(failure);
    out.failure = failure_json(failure_facts(failure));
  }
  return out;
}

// The details being gathered, by store, service, session and server. A
// detail asked for while the same one is gathering takes that one's answer:
// the page asks every server's detail at each refresh, and a server whose
// reads stall would otherwise send seven more at each, until they held its
// host's whole bound of requests in flight and other servers' reads were
// refused. The joiner's answer is at most one gathering older than its
// question (a healthy detail takes a fraction of a second; the page
// refreshes a while after a power signal), and ends no sooner than it asked.
class GatheringDetails {
public:
  template <typename Gather>
  ServerDetail join_or_gather(const TolvaContext &context, std::int64_t id, Gather &&gather) {
    std::optional<std::string> token;
    try {
      token = maker_account::read_session_token(context);
    } catch (const std::exception &) {
      return gather(); // each read reports the session's failure itself
    }
    Key key{context.store.get(), game_server_base_url(), std::move(token), id};
    std::promise<ServerDetail> answer;
    {
      std::unique_lock lock(mutex_);
      if (const auto it = gathering_.find(key); it != gathering_.end()) {
        std::shared_future<ServerDetail> joined = it->second;
        lock.unlock();
        return joined.get();
      }
      gathering_.emplace(key, answer.get_future().share());
    }
    // Out of the table before the answer is given, so a detail asked for
    // after this one ended reads anew.
    const auto leave = [&] {
      std::lock_guard lock(mutex_);
      gathering_.erase(key);
    };
    try {
      ServerDetail detail = gather();
      leave();
      answer.set_value(detail);
      return detail;
    } catch (...) {
      leave();
      answer.set_exception(std::current_exception());
      throw;
    }
  }

  static GatheringDetails &shared() {
    static GatheringDetails details;
    return details;
  }

private:
  struct Key {
    const void *store;
    std::string base;
    std::optional<std::string> token;
    std::int64_t id;
    auto operator<=>(const Key &) const = default;
  };
  std::mutex mutex_;
  std::map<Key, std::shared_future<ServerDetail>> gathering_;
};

// `read`, run by whichever of the detail's runners takes it (`run_reads`).
template <typename F> auto later(F read) -> std::future<Outcome<decltype(read())>> {
  return std::async(std::launch::deferred, [read = std::move(read)] { return outcome_of(read); });
}

// Runs the reads of one server, as many at once as its allowance of requests
// in flight: more threads would only wait for that allowance, and a hundred
// stalled servers would hold hundreds of them. The calling thread is one of
// the runners.
template <typename... Futures> void run_reads(Futures &...reads) {
  const std::vector<std::function<void()>> steps = {[&reads] { reads.wait(); }...};
  std::atomic<std::size_t> next{0};
  const auto runner = [&] {
    for (std::size_t at = next.fetch_add(1); at < steps.size(); at = next.fetch_add(1)) {
      steps[at]();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t n = 1; n < max_reads_in_flight_per_server; ++n) {
    helpers.emplace_back(runner);
  }
  runner();
  for (std::thread &helper : helpers) {
    helper.join();
  }
}

// The 404-tolerant reads take the answer's own status only: a 404 under a
// context (a body that failed to read) is another failure.
template <typename T, typename Read, typename Fallback>
T unless_404(Read &&read, Fallback &&fallback) {
  try {
    return read();
  } catch (const HttpStatus &failure) {
    if (failure.status() == 404) {
      return fallback();
    }
    throw;
  }
}

} // namespace

std::vector<Server> fetch_servers(const TolvaContext &context) {
  std::vector<Server> servers = game_server_get(
      context, "/servers?limit=100", [](std::string_view body) { return read_server_list(body); });
  for (Server &server : servers) {
    derive_server_fields(server);
  }
  return servers;
}

std::optional<std::string> fetch_server_network(const TolvaContext &context, std::int64_t id) {
  return pick_server_address(
      game_server_get(context, server_path(id, "network"),
                      [](std::string_view body) { return read_allocations(body); }));
}

ResourcesWire fetch_server_resources(const TolvaContext &context, std::int64_t id) {
  return game_server_get_json<ResourcesWire>(context, server_path(id, "resources"));
}

ClientPackRequirement fetch_server_client_requirement(const TolvaContext &context,
                                                      std::int64_t id) {
  return game_server_get_json<ClientPackRequirement>(context,
                                                     server_path(id, "client-requirement"));
}

std::optional<client_profile::ClientProfile>
fetch_server_client_profile(const TolvaContext &context, std::int64_t id) {
  using Profile = std::optional<client_profile::ClientProfile>;
  Profile profile = unless_404<Profile>(
      [&] {
        return game_server_get_json<client_profile::ClientProfileEnvelope>(
                   context, server_path(id, "client-profile?active=1"))
            .profile;
      },
      [] { return Profile(); });
  if (profile && !profile->enabled) {
    return std::nullopt;
  }
  return profile;
}

client_content::ClientContent fetch_server_client_content(const TolvaContext &context,
                                                          std::int64_t id) {
  return unless_404<client_content::ClientContent>(
      [&] {
        return client_content::checked_client_content(
            game_server_get_json<client_content::ClientContent>(context,
                                                                server_path(id, "client-content")));
      },
      [] { return client_content::empty_client_content(); });
}

Query fetch_server_query(const TolvaContext &context, std::int64_t id) {
  return game_server_get_json<Query>(context, server_path(id, "query"));
}

std::vector<StartupVariable> fetch_server_startup(const TolvaContext &context, std::int64_t id) {
  return game_server_get_json<std::vector<StartupVariable>>(context, server_path(id, "startup"));
}

Subdomain fetch_server_subdomain(const TolvaContext &context, std::int64_t id) {
  return game_server_get_json<Subdomain>(context, server_path(id, "subdomain"));
}

void send_power_signal(const TolvaContext &context, std::int64_t id, const std::string &signal) {
  if (!is_power_signal(signal)) {
    fail("unknown power signal {}", signal);
  }
  ApiCall call(context);
  ApiRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/servers/{}/power", game_server_base_url(), id);
  call.authenticate();
  request.body = json::write(Json{{"signal", signal}});
  request.content_type = "application/json";
  request.send_context = "sending the power signal";
  request.body_context = request.send_context;
  request.read_body = false;
  const ApiAnswer answer = call.send(request);
  if (answer.status == 404) {
    // No server of that id answers to power: it is gone (deleted, or no
    // longer this account's), which waiting will not mend.
    throw CataloguedHttpStatus(404, request.url, failures::hosted_server_not_found(id));
  }
  if (answer.status < 200 || answer.status > 299) {
    fail_status(answer.status);
  }
}

namespace {

ServerDetail gather_detail(const TolvaContext &context, std::int64_t id) {
  auto resources =
      later([&] { return server_resources_from_wire(fetch_server_resources(context, id)); });
  auto network = later([&] { return fetch_server_network(context, id); });
  auto startup = later([&] { return fetch_server_startup(context, id); });
  auto query = later([&] { return fetch_server_query(context, id); });
  auto requirement = later([&] { return fetch_server_client_requirement(context, id); });
  auto content = later([&] { return fetch_server_client_content(context, id); });
  auto profile = later([&] { return fetch_server_client_profile(context, id); });
  run_reads(resources, network, startup, query, requirement, content, profile);

  // Every read is awaited before the first result is looked at, so the
  // subdomain read starts only after all seven have ended.
  auto resources_out = resources.get();
  auto network_out = network.get();
  auto startup_out = startup.get();
  auto query_out = query.get();
  auto requirement_out = requirement.get();
  auto content_out = content.get();
  auto profile_out = profile.get();

  ServerDetail detail;
  if (network_out.value) {
    detail.address = std::move(*network_out.value);
  } else {
    detail.error = network_out.error;
    detail.failure = network_out.failure;
  }
  if (startup_out.value) {
    detail.game = game_version_from_startup(*startup_out.value);
  }
  if (!detail.game && query_out.value) {
    detail.game = game_version_from_text(query_out.value->version);
  }
  detail.res = std::move(resources_out.value);
  try {
    detail.connect_address =
        connect_address_from_subdomain(fetch_server_subdomain(context, id), detail.address);
  } catch (const std::exception &) {
    detail.connect_address = detail.address;
  }
  if (query_out.value && query_out.value->online) {
    detail.query = std::move(query_out.value);
    detail.query->motd = plain_motd(detail.query->motd);
  }
  if (requirement_out.value) {
    if (requirement_out.value->status != "none") {
      detail.client_pack = std::move(requirement_out.value);
    }
  } else {
    detail.client_pack_error = requirement_out.error;
  }
  if (!detail.error && content_out.error) {
    detail.error = content_out.error;
    detail.failure = content_out.failure;
  }
  detail.client_content =
      content_out.value ? std::move(*content_out.value) : client_content::empty_client_content();
  if (profile_out.value) {
    detail.client_profile = std::move(*profile_out.value);
  }
  return detail;
}

} // namespace

ServerDetail server_detail(const TolvaContext &context, std::int64_t id) {
  return GatheringDetails::shared().join_or_gather(context, id,
                                                   [&] { return gather_detail(context, id); });
}

} // namespace tolva::servers::hosted

// The desktop shell in this process, on a private X server: test pages
// served under the application's scheme call the real bridge, and a remote
// page in "signin" finds no bridge at all.
#include "app/dispatch.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/error.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "host/app_context.hpp"
#include "host/assets.hpp"
#include "host/embedded_assets.hpp"
#include "host/gtk_host_api.hpp"
#include "host/shell_gtk.hpp"
#include "support/build_paths.hpp"
#include "support/fixtures.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <thread>

namespace tolva::host {
namespace {

using namespace std::chrono_literals;

// One X server and bus for every test of this process: GTK keeps its
// connection to the first display it opens, so the server must outlive every
// test. Both end with the process.
const std::string *shared_display(std::string &why) {
  const test::DesktopSession *session = test::desktop_session(why);
  if (!session) {
    return nullptr;
  }
  [[maybe_unused]] static const bool exported = [session] {
    for (const auto &[name, value] : session->env()) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    return true;
  }();
  return &session->display;
}

// Test pages first, then the embedded table.
class TestPages final : public AssetSource {
public:
  explicit TestPages(std::map<std::string, host::Asset> pages) : pages_(std::move(pages)) {}
  std::optional<host::Asset> find(std::string_view path) const override {
    if (auto it = pages_.find(std::string(path)); it != pages_.end()) {
      return it->second;
    }
    return embedded_asset_source()->find(path);
  }

private:
  std::map<std::string, host::Asset> pages_;
};

Asset page(std::string body, std::string type = "text/html") {
  return Asset{std::move(body), std::move(type), false};
}

// What the test page reports through the bridge, or the reason it never did.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Json> report;
  std::vector<std::string> navigations;
  bool signin_closed = false;
};

constexpr const char *bridge_script = R"JS(
const host = window.webkit.messageHandlers.tolva;
const call = (cmd, args) => host.postMessage({ cmd, args: args || {} });
const failure = async (promise) => {
  try { await promise; return "resolved"; } catch (e) { return typeof e === "string" ? e : e.message; }
};
(async () => {
  const out = {};
  out.version = await call("app_version");
  out.unknown = await failure(call("no_such_command"));
  out.refused = await failure(call("plugin:window|set_title", { value: "x" }));
  out.missingPlugin = await failure(call("plugin:tray|new"));
  out.maximized = await call("plugin:window|is_maximized");
  out.badRequest = await failure(host.postMessage("just text"));
  out.inlineRan = window.inlineRan === true;
  const missing = await fetch("/no-such-file.js");
  out.missingStatus = missing.status;
  // A page of the embedded table, next to the test's own.
  const splash = await fetch("/splash.html");
  out.splashType = splash.headers.get("Content-Type");
  out.splashPolicy = splash.headers.get("Content-Security-Policy");
  out.splashMatches = (await splash.text()) === (await call("embedded_page", { path: "/splash.html" }));
  out.scriptType = (await fetch("/bridge.js")).headers.get("Content-Type");
  // Every page gets one policy, which admits the inline scripts of the
  // embedded main page by their digests (this test's own page stands in for
  // that page here).
  const indexPolicy = out.splashPolicy || "";
  const embeddedIndex = await call("embedded_page", { path: "/index.html" });
  const inline = [...new DOMParser().parseFromString(embeddedIndex, "text/html")
    .querySelectorAll("script:not([src])")].map((script) => script.textContent);
  out.inlineScripts = inline.length;
  out.inlineAdmitted = true;
  for (const text of inline) {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
    const base64 = btoa(String.fromCharCode(...new Uint8Array(digest)));
    if (!indexPolicy.includes("'sha256-" + base64 + "'")) out.inlineAdmitted = false;
  }

  // Events: a burst from another thread arrives whole, in order, batched.
  const lines = [];
  const count = 500;
  let batches = 0, inBatch = false, allArrived;
  const arrived = new Promise((resolve) => { allArrived = resolve; });
  window.__tolva_emit = (name, payload) => {
    if (!inBatch) { inBatch = true; batches++; queueMicrotask(() => { inBatch = false; }); }
    if (name === "game:log" && lines.push(payload) >= count) allArrived();
  };
  await call("emit_burst", { count });
  await arrived;
  out.eventsInOrder = lines.every((line, i) => line === "line " + i);
  out.eventCount = lines.length;
  out.batches = batches;
  out.unicode = await new Promise((resolve) => {
    window.__tolva_emit = (name, payload) => { if (name === "unicode") resolve(payload); };
    call("emit_unicode");
  });
  await call("report", out);
})().catch((e) => call("report", { crashed: String(e && e.message || e) }));
)JS";

class GtkShellTest : public test::ServicesTest {
protected:
  void SetUp() override {
    std::string why;
    if (!shared_display(why)) {
      GTEST_SKIP() << "no X server for the desktop shell: " << why;
    }
  }

  // Runs the shell until the page reports or `limit` passes; the bound keeps
  // a page that never reports from hanging the test.
  void run_shell(std::map<std::string, host::Asset> pages,
                 std::function<void(shell::Shell &)> after_setup,
                 std::chrono::seconds limit = 60s) {
    host::GtkShellOptions options;
    options.context = host::build_app_context();
    options.assets = std::make_shared<TestPages>(std::move(pages));
    options.web_data_dir = temp() / "webview";
    if (adjust_options) {
      adjust_options(options);
    }
    auto shell = host::make_gtk_shell(std::move(options));

    core::Runtime runtime;
    app::AppStates states;
    commands::App app{*shell, runtime, states};
    shell::Hooks hooks;
    hooks.setup = [&] { after_setup(*shell); };
    hooks.invoke = [&](shell::CommandRequest &request) {
      if (request.name == "report") {
        std::lock_guard lock(outcome.mutex);
        outcome.report = request.args;
        outcome.changed.notify_all();
        request.respond(shell::Reply::success(nullptr));
        shell->quit(0);
        return true;
      }
      if (request.name == "embedded_page") {
        auto asset = host::find_asset(request.args.at("path").get<std::string>());
        request.respond(asset ? shell::Reply::success(host::decompress_asset(*asset))
                              : shell::Reply::failure("none"));
        return true;
      }
      if (request.name == "emit_burst") {
        int count = request.args.at("count").get<int>();
        // From a worker, as the game's output arrives.
        std::thread([&shell, count, respond = request.respond] {
          for (int i = 0; i < count; ++i) {
            shell->emit("game:log", "line " + std::to_string(i));
          }
          respond(shell::Reply::success(nullptr));
        }).join();
        return true;
      }
      if (extra_command && extra_command(request)) {
        return true;
      }
      if (request.name == "emit_unicode") {
        shell->emit("unicode", Json("سلام </script> \u2028 \"q\""));
        request.respond(shell::Reply::success(nullptr));
        return true;
      }
      return app::invoke_handler(app, request);
    };

    bool finished = false;
    const auto scaled = test::wait_limit(limit);
    std::mutex watchdog_mutex;
    std::condition_variable watchdog_wake;
    std::thread watchdog([&] {
      std::unique_lock lock(watchdog_mutex);
      if (!watchdog_wake.wait_for(lock, scaled, [&] { return finished; })) {
        shell->quit(99);
      }
    });
    int status = shell->run(std::move(hooks), windows);
    {
      std::lock_guard lock(watchdog_mutex);
      finished = true;
    }
    watchdog_wake.notify_all();
    watchdog.join();
    EXPECT_EQ(status, 0) << "still waiting for the page's report after " << scaled.count() << " ms";
  }

  Outcome outcome;
  // The start-up windows the shell is run with.
  std::vector<shell::WindowConfig> windows{shell::WindowConfig{"main", true, 800, 600}};
  // A command of one test's own page.
  std::function<bool(shell::CommandRequest &)> extra_command;
  std::function<void(host::GtkShellOptions &)> adjust_options;
};

TEST_F(GtkShellTest, LocalPageCallsTheBridgeAndHearsEvents) {
  std::map<std::string, host::Asset> pages{
      {"/index.html", page("<!doctype html><meta charset=utf-8><title>t</title>"
                           "<script>window.inlineRan = true</script>"
                           "<script src=\"/bridge.js\"></script>")},
      {"/bridge.js", page(bridge_script, "text/javascript; charset=utf-8")},
  };
  run_shell(pages, [](shell::Shell &) {});
  ASSERT_TRUE(outcome.report);
  const Json &r = outcome.report.value();
  ASSERT_FALSE(r.contains("crashed")) << r.dump();
  EXPECT_EQ(r["version"], "0.4.18");
  // Every failure goes as the envelope, with the shell's own refusals a
  // fault of the page's (the page reads the text and kind from it).
  const auto refusal = [](const std::string &text) {
    return Json{{"ok", false}, {"error", text}, {"failure", {{"kind", "internal"}}}}.dump();
  };
  EXPECT_EQ(r["unknown"], refusal("Command no_such_command not found"));
  EXPECT_EQ(r["refused"], refusal("Command plugin:window|set_title not allowed by ACL"));
  EXPECT_EQ(r["missingPlugin"], refusal("plugin:tray|new is not available in the desktop shell"));
  EXPECT_EQ(r["maximized"], false);
  EXPECT_EQ(r["badRequest"],
            refusal("a request is an object with a command name `cmd` and an argument object "
                    "`args`"));
  // The policy admits the application's own files, not an unknown inline script.
  EXPECT_EQ(r["inlineRan"], false);
  EXPECT_EQ(r["missingStatus"], 404);
  EXPECT_EQ(r["scriptType"], "text/javascript");
  EXPECT_EQ(r["splashType"], "text/html");
  EXPECT_EQ(r["splashMatches"], true);
  std::string policy = r["splashPolicy"].get<std::string>();
  for (const char *directive :
       {"default-src 'self'", "script-src 'self' tolva-app://localhost 'sha256-",
        "img-src 'self' tolva-app://localhost data: https: http:", "object-src 'none'",
        "base-uri 'none'"}) {
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  }
  EXPECT_EQ(r["eventCount"], 500);
  EXPECT_EQ(r["eventsInOrder"], true);
  // A burst queued between two frames reaches the page in one evaluation.
  EXPECT_EQ(r["batches"], 1) << r.dump();
  EXPECT_GE(r["inlineScripts"].get<int>(), 1);
  EXPECT_EQ(r["inlineAdmitted"], true);
  EXPECT_EQ(r["unicode"], "سلام </script> \u2028 \"q\"");
}

// The shown splash gets its web view and page once the hidden main page has
// called the bridge, so the two pages never start together; a main page that
// never calls holds it back until the hold's time limit only.
TEST_F(GtkShellTest, TheShownPageLoadsOnceTheHiddenPageHasCalled) {
  struct Case {
    const char *name;
    std::string main_page;
    std::chrono::milliseconds limit;
    std::vector<std::string> calls; // window labels, in the order they called
  };
  // The first call of "main" comes 1.5 s after its page has loaded, time
  // enough for a splash page loaded beside it, or once main had loaded, to
  // call first. The limit is far past the test's own.
  const std::string calling = "<!doctype html><script src=\"/main.js\"></script><p>main</p>";
  const std::string silent = "<!doctype html><p>main, with no script</p>";
  const std::vector<Case> cases{
      {"the hidden page calls", calling, std::chrono::minutes(10), {"main", "splash"}},
      {"the hidden page never calls", silent, 300ms, {"splash"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    windows = {shell::WindowConfig{"splash", true, 480, 132},
               shell::WindowConfig{"main", false, 800, 600}};
    adjust_options = [&c](host::GtkShellOptions &options) { options.held_page_limit = c.limit; };
    extra_command = [&](shell::CommandRequest &request) {
      if (request.name != "called") {
        return false;
      }
      calls.push_back(request.window);
      request.respond(shell::Reply::success(nullptr));
      return true;
    };
    // The pages' policy admits no inline script of a test page.
    std::map<std::string, host::Asset> pages{
        {"/index.html", page(c.main_page)},
        {"/main.js", page("setTimeout(() => window.webkit.messageHandlers.tolva"
                          "  .postMessage({cmd: 'called', args: {}}), 1500);",
                          "text/javascript")},
        {"/splash.html", page("<!doctype html><script src=\"/splash.js\"></script>")},
        {"/splash.js", page("const host = window.webkit.messageHandlers.tolva;"
                            "host.postMessage({cmd: 'called', args: {}})"
                            "  .then(() => host.postMessage({cmd: 'report', args: {}}));",
                            "text/javascript")},
    };
    outcome.report.reset();
    run_shell(
        pages, [](shell::Shell &) {}, 30s);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(GtkShellTest, SigninWindowHasNoBridgeAndReportsItsNavigations) {
  services.get("/signin/start",
               test::Answer{302, "", "text/plain", {{"Location", "/signin/landing"}}});
  services.get(
      "/signin/landing",
      test::Answer::ok("<!doctype html><script>"
                       "var h = window.webkit && window.webkit.messageHandlers && "
                       "window.webkit.messageHandlers.tolva;"
                       "location.href = '/signin/result?bridge=' + (h ? 'present' : 'absent');"
                       "</script>",
                       "text/html"));
  std::map<std::string, host::Asset> pages{
      {"/index.html", page("<!doctype html><p>main</p>")},
  };
  std::string start = services.url("/signin/start");
  run_shell(pages, [&](shell::Shell &shell) {
    shell::SigninWindowRequest request;
    request.url = start;
    request.on_navigation = [&](const std::string &url) {
      {
        std::lock_guard lock(outcome.mutex);
        outcome.navigations.push_back(url);
      }
      if (url.find("/signin/result") != std::string::npos) {
        // The sign-in has what it needs: stop here and close the window.
        shell.close(std::string(shell::signin_window));
        return false;
      }
      return true;
    };
    request.on_closed = [&] {
      std::lock_guard lock(outcome.mutex);
      outcome.signin_closed = true;
      outcome.report = Json::object();
      shell.quit(0);
    };
    shell.open_signin_window(std::move(request));
  });
  std::lock_guard lock(outcome.mutex);
  EXPECT_TRUE(outcome.signin_closed);
  ASSERT_GE(outcome.navigations.size(), 3u);
  EXPECT_EQ(outcome.navigations[0], start);
  EXPECT_EQ(outcome.navigations[1], services.url("/signin/landing"));
  EXPECT_EQ(outcome.navigations.back(), services.url("/signin/result?bridge=absent"));
  EXPECT_TRUE(services.requests_to("/signin/result").empty()) << "the stopped navigation ran";
}

// The shell goes while its update check still waits for the manifest: the
// check is stopped and its thread joined before the shell's memory goes, so
// the answer that comes later reaches no freed shell (the sanitizer build
// sees it if it did). Were the check not stopped, the shell's destructor
// would wait out the stalled answer, far past the test's time limit.
TEST_F(GtkShellTest, AShellGoneWithAnUpdateCheckInFlightStopsAndJoinsIt) {
  test::Answer stalled = test::Answer::json(
      R"({"version":"99.0.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p","signature":"s"}}})");
  stalled.stall_after = 0;
  stalled.stall_for = std::chrono::minutes(10);
  services.get("/latest.json", stalled);
  adjust_options = [&](host::GtkShellOptions &options) {
    options.context.updater.endpoints = {services.url("/latest.json")};
  };
  extra_command = [&](shell::CommandRequest &request) {
    if (request.name != "await_update_request") {
      return false;
    }
    // Bounded; the page's report ends the run either way.
    bool seen = services.wait_for_in_flight(1, 20s);
    request.respond(shell::Reply::success(seen));
    return true;
  };
  std::map<std::string, host::Asset> pages{
      {"/index.html", page("<!doctype html><script src=\"/check.js\"></script>")},
      {"/check.js", page(R"JS(
const host = window.webkit.messageHandlers.tolva;
const call = (cmd, args) => host.postMessage({ cmd, args: args || {} });
call("plugin:updater|check").catch(() => {});
call("await_update_request").then((seen) => call("report", { seen }));
)JS",
                         "text/javascript")},
  };
  run_shell(pages, [](shell::Shell &) {});
  ASSERT_TRUE(outcome.report);
  EXPECT_EQ((*outcome.report)["seen"], true) << "the update check never asked for the manifest";
  // The shell is gone; the stalled answer may go on now.
  services.release_stalls();
  EXPECT_TRUE(services.wait_for_in_flight(0, 20s));
}

// A setup that fails leaves the shell in place, since the launcher's timers
// and workers still hold it while the start failure shows: by then its
// windows are down and it takes no more work, so nothing of the launcher's
// runs in the message box's loop.
TEST_F(GtkShellTest, AFailedSetupTakesTheWindowsDownAndLeavesAShellThatTakesNoWork) {
  host::GtkShellOptions options;
  options.context = host::build_app_context();
  options.assets = std::make_shared<TestPages>(
      std::map<std::string, host::Asset>{{"/index.html", page("<!doctype html>")}});
  options.web_data_dir = temp() / "webview";
  auto shell = host::make_gtk_shell(std::move(options));
  shell::Hooks hooks;
  hooks.setup = [] { fail("the launcher state could not be built"); };
  EXPECT_THROW(shell->run(std::move(hooks), windows), shell::SetupFailed);
  EXPECT_FALSE(shell->exists("main"));
  EXPECT_FALSE(shell->is_visible("main"));
  EXPECT_FALSE(shell->post([] {}));
}

// The library reads a host table of its own version and size only, and says
// why it refuses any other, before it reads anything else it was given.
TEST(GtkShellLibrary, RefusesAHostTableOfAnotherVersionOrSize) {
  std::error_code ec;
  auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  ASSERT_FALSE(ec);
  void *library = ::dlopen((folder / "libtolva-shell-gtk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto *create = reinterpret_cast<GtkShellCreate *>(::dlsym(library, gtk_shell_create_symbol));
  ASSERT_NE(create, nullptr);

  const GtkHostApi &ours = gtk_host_api();
  const auto size = static_cast<unsigned>(sizeof(GtkHostApi));
  const std::string expected_head = "it takes host table version " +
                                    std::to_string(gtk_host_api_version) + " (" +
                                    std::to_string(size) + " bytes), and was given ";
  struct Case {
    const char *name;
    std::optional<std::uint32_t> version; // none: no table at all
    std::uint32_t size;
    std::string given;
  };
  const Case cases[] = {
      {"a later version", gtk_host_api_version + 1, size,
       "version " + std::to_string(gtk_host_api_version + 1) + " (" + std::to_string(size) +
           " bytes)"},
      {"an earlier version", 0, size, "version 0 (" + std::to_string(size) + " bytes)"},
      {"another size", gtk_host_api_version, size - 8,
       "version " + std::to_string(gtk_host_api_version) + " (" + std::to_string(size - 8) +
           " bytes)"},
      {"no table", std::nullopt, 0, "none"},
  };
  for (const auto &c : cases) {
    GtkHostApi table = ours;
    if (c.version) {
      table.version = *c.version;
      table.size = c.size;
    }
    GtkShellOptions options;
    std::array<char, 256> refusal{};
    shell::Shell *made =
        create(c.version ? &table : nullptr, &options, refusal.data(), refusal.size());
    EXPECT_EQ(made, nullptr) << c.name;
    delete made;
    EXPECT_EQ(std::string(refusal.data()), expected_head + c.given) << c.name;
  }
  // The library stays loaded: the process may hold a shell of it elsewhere.
}

// Another program drags two files onto the page, as a file manager would.
TEST_F(GtkShellTest, FilesDroppedOnThePageArriveAsRealPathsAndAreNotOpened) {
  if (!std::filesystem::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "no python3 for the drag source";
  }
  std::filesystem::path jar = temp() / "mods" / "a mod ü.jar";
  std::filesystem::path pack = temp() / "pack.mrpack";
  std::filesystem::create_directories(jar.parent_path());
  test::write_file(jar, "jar");
  test::write_file(pack, "pack");
  std::map<std::string, host::Asset> pages{
      {"/index.html", page("<!doctype html><meta charset=utf-8><title>drop</title>"
                           "<script src=\"/drop.js\"></script>")},
      {"/drop.js", page(R"JS(
const host = window.webkit.messageHandlers.tolva;
const events = [];
const here = location.href;
window.__tolva_emit = (name, payload) => {
  if (name !== "window:drag-drop") return;
  events.push(payload);
  if (payload.type === "drop") {
    // Two frames later: a page that had navigated away would not report.
    requestAnimationFrame(() => requestAnimationFrame(() =>
      host.postMessage({ cmd: "report", args: { events, stayed: location.href === here } })));
  }
};
host.postMessage({ cmd: "drag_files", args: {} });
)JS",
                        "text/javascript")},
  };
  std::thread source;
  core::RunResult dragged;
  extra_command = [&](shell::CommandRequest &request) {
    if (request.name != "drag_files") {
      return false;
    }
    // From (1000, 100), beside the window at the screen's corner, onto it.
    source = std::thread([&, jar, pack] {
      core::ProcessOptions options;
      options.program = "/usr/bin/python3";
      options.args = {"/usr/bin/python3",
                      std::string(test::source_dir) + "/tests/support/drag_files.py",
                      "1000",
                      "100",
                      "400",
                      "300",
                      jar.string(),
                      pack.string()};
      options.null_stdin = true;
      dragged = core::run_capture(options, test::wait_limit(40s));
    });
    request.respond(shell::Reply::success(nullptr));
    return true;
  };
  run_shell(
      pages, [](shell::Shell &) {}, 45s);
  if (source.joinable()) {
    source.join();
  }
  EXPECT_EQ(dragged.status.code_or(-1), 0) << dragged.err;
  if (!outcome.report) {
    FAIL() << "the page sent no report; " << dragged.err;
  }
  const Json &r = *outcome.report;
  EXPECT_EQ(r["stayed"], true);
  const Json &events = r["events"];
  ASSERT_GE(events.size(), 2u) << r.dump();
  EXPECT_EQ(events.front()["type"], "enter") << r.dump();
  EXPECT_EQ(events.back()["type"], "drop") << r.dump();
  EXPECT_EQ(events.back()["paths"], Json::array({jar.string(), pack.string()})) << r.dump();
  for (const Json &event : events) {
    EXPECT_TRUE(event["type"] == "enter" || event["type"] == "over" || event["type"] == "drop")
        << r.dump();
  }
}

} // namespace
} // namespace tolva::host

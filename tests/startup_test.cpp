/*
 * Follows a share link from a command line or pasted text into the running launcher, and checks
 * the start-up, second-start and closing hooks around it. Links are reduced to a canonical form,
 * kept in a small bounded queue and announced as shell events. The hook tests run on a FakeShell
 * with no event loop, so posted work waits until a test drains it. The single-instance tests use
 * real Unix sockets in a temporary folder: the first acquire returns a guard, and later ones hand
 * over their arguments and return null. Results are read right after such a hand-off because its
 * acknowledgement follows the callback.
 */
#include "app/launcher.hpp"
#include "app/startup.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "core/runtime.hpp"
#include "host/deep_link.hpp"
#include "host/single_instance.hpp"
#include "servers/share_links/intake.hpp"
#include "support/fake_shell.hpp"
#include "support/test_base.hpp"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tolva::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;

TEST(ShareLinks, DeepLinkTextsAndTheirCanonicalForm) {
  struct Case {
    const char *text;
    const char *canonical; // nullptr: not a share link
  };
  // The scheme matches in any case and comes out in lower case, and surrounding white space is
  // dropped, even the wide space U+3000. The rest is strict: the host must be exactly "j" or "i",
  // so "J" and "join" fail, and a port, user, query, fragment, extra segment or trailing slash
  // refuses the link instead of being cut off.
  const Case cases[] = {
      {"tolva://j/abcdEFGH", "tolva://j/abcdEFGH"},
      {"  TOLVA://j/ABCDEFGH  ", "tolva://j/ABCDEFGH"},
      {"\u3000ToLvA://i/tshare_x\t", "tolva://i/tshare_x"},
      {"tolva://i/tshare_Ab-9_zz", "tolva://i/tshare_Ab-9_zz"},
      {"tolva://j/ab-de_9Z", "tolva://j/ab-de_9Z"},
      {"tolva://J/ABCDEFGH", nullptr},
      {"tolva:j/ABCDEFGH", nullptr},
      {"tolva://j/ABCDEFGH/", nullptr},
      {"tolva://j/ABCDEFGH?x=1", nullptr},
      {"tolva://j/ABCDEFGH#top", nullptr},
      {"tolva://j/x/../ABCDEFGH", nullptr},
      {"tolva://me@j/ABCDEFGH", nullptr},
      {"tolva://j:1/ABCDEFGH", nullptr},
      {"tolva://x/ABCDEFGH", nullptr},
      {"tolva://join/ABCDEFGH", nullptr},
      {"https://j/ABCDEFGH", nullptr},
      {"tolvas://j/ABCDEFGH", nullptr},
      {"tolva://j/", nullptr},
      {"tolva://j/tshare_", nullptr},
      {"tolva://j/ABCDEFG", nullptr},
      {"tolva://j/ABCDEFGHI", nullptr},
      {"tolva://j/tshare_a.b", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    auto link = servers::share_links::share_link_from_deep_link(c.text);
    if (c.canonical) {
      // Comparing against an optional checks presence and text at once, so a missing link fails
      // here without being dereferenced.
      EXPECT_EQ(link, std::optional<std::string>(c.canonical)) << c.text;
    } else {
      EXPECT_EQ(link, std::nullopt) << c.text;
    }
  }
}

TEST(ShareLinks, ShareCodes) {
  // A code is either exactly eight letters, digits, "-" or "_", or "tshare_" followed by at least
  // one of them. "tshare_" alone has seven characters and fits neither form. "TSHARE_xy" has nine,
  // so it cannot pass as a plain code either, which shows that the prefix is case-sensitive.
  const std::pair<const char *, bool> cases[] = {
      {"ABCDEFGH", true},    {"ab-de_9Z", true},
      {"tshare_x", true},    {"tshare_Ab-9_zz", true},
      {"tshare_", false},    {"ABCDEFG", false},
      {"ABCDEFGHI", false},  {"ABCD EFGH", false},
      {"ABCDEFG!", false},   {"ABCDEFG\xc3\xa9", false},
      {"tshare_a.b", false}, {"TSHARE_xy", false},
      {"", false},
  };
  for (const auto &[text, code] : cases) {
    EXPECT_EQ(servers::share_links::is_share_code(text), code) << text;
  }
}

TEST(ShareLinks, PastedLinksGiveTheirCode) {
  // Pasted text is read more loosely than a deep link: a query, a fragment, a trailing slash or a
  // further segment is cut off, and a bare code needs no link around it. When both markers occur,
  // as in the last row, the code after "/j/" wins although the "/i/" one comes first.
  const std::pair<const char *, const char *> codes[] = {
      {"  ABCDEFGH  ", "ABCDEFGH"},
      {"ab-de_9Z", "ab-de_9Z"},
      {"https://tolva.example/j/ABCDEFGH?ref=1#top", "ABCDEFGH"},
      {"tolva://i/ABCDEFGH/", "ABCDEFGH"},
      {"ABCDEFGH/extra", "ABCDEFGH"},
      {"x/i/AAAAAAAA/j/BBBBBBBB", "BBBBBBBB"},
  };
  for (const auto &[text, code] : codes) {
    EXPECT_EQ(servers::share_links::parse_share_link(text), code) << text;
  }
  // Two messages are kept apart: blank input, also after trimming, asks for a link, while other
  // text without a usable code is called invalid. In "x/j/j/ABCDEFGH" the segment after the first
  // "/j/" is "j", which is no code, and the valid one behind it does not rescue the link.
  const std::pair<const char *, const char *> refused[] = {
      {"", "paste a Tolva share link"},
      {"   ", "paste a Tolva share link"},
      {"https://tolva.example/x/ABCDEFGH", "this is not a valid Tolva share link"},
      {"https://tolva.example/j/", "this is not a valid Tolva share link"},
      {"x/j/j/ABCDEFGH", "this is not a valid Tolva share link"},
  };
  for (const auto &[text, message] : refused) {
    // Caught by hand because the message matters as well as the type. An exception that is not an
    // Error leaves the loop and fails the test.
    try {
      servers::share_links::parse_share_link(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Error &e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

TEST(ShareLinks, TheQueueKeepsTheLastEightWithoutDuplicates) {
  servers::share_links::PendingShareLinks queue;
  // Nine distinct links go into a queue of eight. The ninth is still accepted, and the oldest,
  // ending in 1, makes room for it.
  for (int i = 1; i <= 9; ++i) {
    EXPECT_TRUE(
        servers::share_links::queue_share_link(queue, "tolva://j/AAAAAAA" + std::to_string(i)));
  }
  // A link already queued is reported as accepted, in its canonical form, but changes nothing: the
  // expected list below still has 3 in its old place, between 2 and 4, and nothing was pushed out
  // for it.
  EXPECT_EQ(servers::share_links::queue_share_link(queue, "tolva://j/AAAAAAA3"),
            "tolva://j/AAAAAAA3");
  // A refused link gives an empty optional and must not touch the queue; storing it would push out
  // the link ending in 2.
  EXPECT_FALSE(servers::share_links::queue_share_link(queue, "https://j/AAAAAAA1"));
  auto links = servers::share_links::take_pending_share_links(queue);
  std::vector<std::string> expected;
  for (int i = 2; i <= 9; ++i) {
    expected.push_back("tolva://j/AAAAAAA" + std::to_string(i));
  }
  EXPECT_EQ(links, expected);
  // Taking the links also empties the queue, so a link is not delivered twice.
  EXPECT_TRUE(servers::share_links::take_pending_share_links(queue).empty());
}

// A shell, runtime and states without a loop, for the hooks.
class HooksTest : public test::BaseTest {
protected:
  // Sets up windows by label and initial visibility. Creating them does not show up in
  // shell.calls, so tests can compare that list exactly.
  void create(std::initializer_list<std::pair<const char *, bool>> windows) {
    for (const auto &[label, visible] : windows) {
      shell.create_window({label, visible});
    }
  }
  FakeShell shell;
  core::Runtime runtime;
  app::AppStates states;
  // Must stay below the three members it is built from, since members are initialised in the order
  // of their declaration.
  commands::App app{shell, runtime, states};
};

TEST_F(HooksTest, TheListenerQueuesAndAnnouncesEveryShareLinkOfAValidPayload) {
  servers::share_links::emit_share_link(
      app, R"(["tolva://j/ABCDEFGH","https://example.com/","tolva://J/x"])");
  // Becomes the same canonical link as before, so it is announced again but not queued again. That
  // is why two events and one queued link are expected below.
  servers::share_links::emit_share_link(app, R"(["TOLVA://j/ABCDEFGH"])");
  servers::share_links::emit_share_link(app,
                                        R"(["tolva://i/tshare_x", 5])"); // not an array of URLs
  // Other shapes of payload and broken JSON are dropped without an exception, even when a good
  // link is inside.
  servers::share_links::emit_share_link(app, R"({"url":"tolva://i/tshare_x"})");
  servers::share_links::emit_share_link(app, "not json");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto &[name, payload] : events) {
    EXPECT_EQ(name, "tolva:share-link");
    EXPECT_EQ(payload, "tolva://j/ABCDEFGH");
  }
  EXPECT_EQ(servers::share_links::take_pending_share_links(
                *states.find<servers::share_links::PendingShareLinks>()),
            std::vector<std::string>{"tolva://j/ABCDEFGH"});
}

TEST_F(HooksTest, RevealShowsMainOnceFocusesItAndClosesTheSplash) {
  create({{"splash", true}, {"main", false}});
  app::reveal_main_window(app);
  // The order matters: main is up before the splash closes, so the user is not left without a
  // window in between.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show main", "focus main", "close splash"}));
  EXPECT_TRUE(states.find<app::Startup>()->revealed);
  // Once the flag is set a further reveal does nothing, so a late call cannot bring back a window
  // that was hidden in the meantime.
  shell.hide("main");
  reveal_main_window(app);
  EXPECT_FALSE(shell.is_visible("main"));
}

TEST_F(HooksTest, RevealWithoutSplashStillShowsMain) {
  create({{"main", false}});
  app::reveal_main_window(app);
  EXPECT_TRUE(shell.window_state("main").visible);
  EXPECT_TRUE(shell.window_state("main").focused);
}

TEST_F(HooksTest, RevealDoesNothingWithoutMainAndKeepsTheFlagClearWhenShowingFails) {
  create({{"splash", true}});
  // Without main there is nothing to reveal: the splash stays and the flag stays clear, so a later
  // call can still do the work.
  app::reveal_main_window(app);
  EXPECT_TRUE(shell.exists("splash"));
  EXPECT_FALSE(states.find<app::Startup>()->revealed);

  shell.create_window({"main", false});
  // A failed show also leaves the flag clear and the splash open, which keeps a retry possible.
  shell.failing.insert({"show", "main"});
  reveal_main_window(app);
  EXPECT_FALSE(states.find<app::Startup>()->revealed);
  EXPECT_TRUE(shell.exists("splash"));
  shell.failing.clear();
  // Focus is a nicety: main is already visible when it fails, so the reveal counts as done and the
  // splash closes.
  shell.failing.insert({"focus", "main"});
  reveal_main_window(app);
  EXPECT_TRUE(states.find<app::Startup>()->revealed);
  EXPECT_FALSE(shell.exists("splash"));
}

TEST_F(HooksTest, RevealIsPostedAfterTheDelay) {
  create({{"splash", true}, {"main", false}});
  app::reveal_main_window_later(app, 1ms);
  // The ten seconds are an upper bound for a slow machine; the wait ends as soon as the task is
  // posted.
  ASSERT_TRUE(shell.wait_posted(10s));
  EXPECT_FALSE(states.find<app::Startup>()->revealed); // only the UI thread reveals
  // The result 1 says that exactly one task was waiting, and running it is what sets the flag.
  EXPECT_EQ(shell.drain(), 1);
  EXPECT_TRUE(states.find<app::Startup>()->revealed);
}

TEST_F(HooksTest, SecondStartShowsTheSplashWhileItExistsElseRestoresMain) {
  create({{"splash", true}, {"main", false}});
  app::on_second_instance(app, {"tolva-launcher"}, "/");
  // While the splash exists, a second start brings up just that and leaves main hidden, so it
  // cannot cut the start-up short.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"show splash"});
  EXPECT_FALSE(shell.is_visible("main"));

  shell.close("splash");
  shell.minimize("main");
  shell.calls.clear();
  // A failing call is still recorded in shell.calls, so the list below shows that showing and
  // focusing go on after the failed unminimize.
  shell.failing.insert({"unminimize", "main"});
  on_second_instance(app, {"tolva-launcher"}, "/");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(shell.window_state("main").visible);
  EXPECT_TRUE(shell.window_state("main").focused);
}

// Stands in for a running game and reports when and on which thread it was killed. A second kill
// would throw, because a promise takes its value once.
class StubGame final : public core::GameProcess {
public:
  void kill_and_wait() override {
    // Written before the promise is fulfilled, so a thread that has seen the future ready can read
    // it without a lock.
    killed_on = std::this_thread::get_id();
    killed.set_value();
  }
  std::thread::id killed_on;
  std::promise<void> killed;
};

TEST_F(HooksTest, ClosingMainStopsTheGameOnlyWhenTheSettingSaysSo) {
  app::manage_launcher(
      states, app::make_launcher(store::open_store(temp().path(), store::builtin_mirror_bases())));
  auto game = std::make_shared<StubGame>();
  states.find<app::Launcher>()->game.process = game;
  auto killed = game->killed.get_future();

  // No settings file: the default keeps the game running; so does any
  // window other than "main".
  app::on_main_window_close(app, {"main", shell::WindowEventKind::CloseRequested});
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next hook call. The store was opened before the file existed, so the setting has to be picked
  // up at closing time.
  std::ofstream(temp().path() / "settings.json") << R"({"closeGameOnExit": true})";
  on_main_window_close(app, {"splash", shell::WindowEventKind::CloseRequested});
  // Destroyed is not a request to close, so even for main with the setting on it must not kill the
  // game.
  on_main_window_close(app, {"main", shell::WindowEventKind::Destroyed});
  // A zero wait just polls the future: after three closes, none of which qualifies, the game must
  // still be running.
  EXPECT_EQ(killed.wait_for(0s), std::future_status::timeout);

  on_main_window_close(app, {"main", shell::WindowEventKind::CloseRequested});
  // The hook returned only after the kill, which ran off this thread.
  EXPECT_EQ(killed.wait_for(0s), std::future_status::ready);
  EXPECT_NE(game->killed_on, std::this_thread::get_id());

  // With no game running it returns at once.
  states.find<app::Launcher>()->game.process.reset();
  on_main_window_close(app, {"main", shell::WindowEventKind::CloseRequested});
}

TEST_F(HooksTest, SetupTakesTheStartLinkAndLaterOnes) {
  create({{"splash", true}, {"main", false}});
  // The first argument is the program name, so the link after it is the one the process was
  // started with.
  host::DeepLinkHandler deep_links({"tolva-launcher", "tolva://j/ABCDEFGH"});
  app::setup(app, app::SetupInputs{deep_links,
                                   [&] {
                                     return app::make_launcher(store::open_store(
                                         temp().path(), store::builtin_mirror_bases()));
                                   },
                                   std::chrono::hours(1)});
  EXPECT_TRUE(states.find<app::Launcher>());
  // A hand-off is taken if it holds the program name and a single link of the scheme. A third
  // argument or text that is no URL makes it return false, and nothing is queued.
  EXPECT_TRUE(deep_links.hand_off({"tolva-launcher", "tolva://i/tshare_q"}));
  EXPECT_FALSE(deep_links.hand_off({"tolva-launcher", "tolva://i/tshare_r", "more"}));
  EXPECT_FALSE(deep_links.hand_off({"tolva-launcher", "not a url"}));
  EXPECT_EQ(servers::share_links::take_pending_share_links(
                *states.find<servers::share_links::PendingShareLinks>()),
            (std::vector<std::string>{"tolva://j/ABCDEFGH", "tolva://i/tshare_q"}));
  // One event for the start link and one for the link handed over later; the two refused hand-offs
  // announce nothing.
  EXPECT_EQ(shell.events().size(), 2u);

  // Fresh states show the failing case on its own: when the launcher cannot be made, the error
  // leaves setup and no launcher is stored.
  app::AppStates other;
  commands::App failing{shell, runtime, other};
  EXPECT_THROW(setup(failing, SetupInputs{deep_links,
                                          []() -> std::shared_ptr<app::Launcher> {
                                            throw Error("creating /nowhere: Permission denied");
                                          },
                                          std::chrono::hours(1)}),
               Error);
  EXPECT_FALSE(other.find<app::Launcher>());
}

TEST(DeepLinks, OnlyASingleArgumentOfTheSchemeIsCurrentAtStart) {
  EXPECT_EQ(host::DeepLinkHandler({"x", "TOLVA://j/ABCDEFGH"}).current(),
            std::vector<std::string>{"tolva://j/ABCDEFGH"});
  // With two links neither is taken, rather than the first one winning.
  EXPECT_TRUE(host::DeepLinkHandler({"x", "tolva://j/A", "tolva://j/B"}).current().empty());
  EXPECT_TRUE(host::DeepLinkHandler({"x", "https://example.com/"}).current().empty());
  EXPECT_TRUE(host::DeepLinkHandler({"x"}).current().empty());
}

TEST(HandOff, ParsingIsStrict) {
  EXPECT_TRUE(host::parse_hand_off(R"({"args":["a","b"],"cwd":"/home"})"));
  // Each text differs from a valid hand-off in one way: an unknown, repeated or missing key, a
  // wrong type, no arguments at all, a NUL inside an argument, a wrong outer shape, or text after
  // the object. A real argument cannot contain a NUL, since it would end there.
  const char *refused[] = {
      R"({"args":["a"],"cwd":"/","extra":1})",
      R"({"args":["a"],"cwd":"/","args":["b"]})",
      R"({"args":"a","cwd":"/"})",
      R"({"args":[1],"cwd":"/"})",
      R"({"args":[],"cwd":"/"})",
      R"({"args":["a"],"cwd":7})",
      R"({"args":["a\u0000b"],"cwd":"/"})",
      R"({"args":["a"]})",
      R"(["a"])",
      R"({"args":["a"],"cwd":"/"} trailing)",
      "",
  };
  for (const char *text : refused) {
    EXPECT_FALSE(host::parse_hand_off(text)) << text;
  }
  // Well-formed apart from its size: the argument alone fills the limit, and the 23 bytes of JSON
  // around it take the message over.
  std::string huge =
      R"({"args":[")" + std::string(host::max_hand_off_bytes, 'a') + R"("],"cwd":"/"})";
  EXPECT_FALSE(host::parse_hand_off(huge));
  host::HandOff round{{"tolva-launcher", "tolva://j/ABCDEFGH"}, "/tmp"};
  // Writer and parser must agree, because the later start writes what the running copy parses.
  auto back = host::parse_hand_off(host::write_hand_off(round));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, round.args);
  EXPECT_EQ(back->cwd, round.cwd);
}

class SingleInstanceTest : public test::BaseTest {
protected:
  // Lies two levels below the temporary folder and does not exist yet, so acquire has to create it
  // unless a test does so first.
  std::filesystem::path folder() const { return temp() / "run" / "app.tolva.launcher"; }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  std::promise<host::HandOff> received;
  // The callback cannot run on this thread, which is blocked in the second acquire while the
  // hand-off is delivered. The promise carries the result across.
  auto first = host::SingleInstance::acquire(
      folder(), {{"first"}, "/"}, [&](host::HandOff h) { received.set_value(std::move(h)); });
  ASSERT_TRUE(first);
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: the folder is open to
  // its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Null means that another copy runs and has taken the arguments. The empty callback is enough,
  // as this start never receives anything.
  auto second =
      host::SingleInstance::acquire(folder(), {{"second", "tolva://j/ABCDEFGH"}, "/work"}, {});
  EXPECT_FALSE(second);
  // The acknowledgement comes after the callback, so the hand-off is here.
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
  auto hand_off = got.get();
  EXPECT_EQ(hand_off.args, (std::vector<std::string>{"second", "tolva://j/ABCDEFGH"}));
  EXPECT_EQ(hand_off.cwd, "/work");
}

// The guard is taken before the shell exists: starts handed over until the
// receiver is set are kept, and reach it first, in the order they came.
TEST_F(SingleInstanceTest, HandOffsBeforeTheReceiverWaitAndArriveInOrder) {
  // Declared before the guard so that it outlives it: the guard's callback refers to the inbox,
  // and locals are destroyed in reverse order.
  host::HandOffInbox inbox;
  auto first = host::SingleInstance::acquire(folder(), {{"first"}, "/"},
                                             [&](host::HandOff h) { inbox.deliver(std::move(h)); });
  ASSERT_TRUE(first);
  // Each later start returns once the guard has taken its hand-off.
  EXPECT_FALSE(
      host::SingleInstance::acquire(folder(), {{"second", "tolva://j/AAAAAAAA"}, "/a"}, {}));
  EXPECT_FALSE(host::SingleInstance::acquire(folder(), {{"third"}, "/b"}, {}));

  std::vector<host::HandOff> received;
  // The kept hand-offs are delivered during this call, so both can be checked right after it
  // without waiting.
  inbox.open([&](host::HandOff h) { received.push_back(std::move(h)); });
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"second", "tolva://j/AAAAAAAA"}));
  EXPECT_EQ(received[0].cwd, "/a");
  EXPECT_EQ(received[1].args, (std::vector<std::string>{"third"}));

  // Once open, a hand-off goes straight through, and the kept ones are not
  // given again.
  EXPECT_FALSE(host::SingleInstance::acquire(folder(), {{"fourth"}, "/c"}, {}));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].args, (std::vector<std::string>{"fourth"}));
  EXPECT_EQ(received[2].cwd, "/c");
}

// Clients of the same user that connect and then send nothing, or half a
// hand-off and nothing more, hold up no second start: its link reaches the
// running copy, within the number of clients served at once and past it.
TEST_F(SingleInstanceTest, ASecondStartHandsItsLinkOverPastSilentClients) {
  // The last count exceeds the number of clients served at once by four, so some silent clients
  // are still queued when the second start arrives. All rounds share one folder, so each guard
  // must also release it for the next.
  for (std::size_t silent : {std::size_t{2}, std::size_t{10}, host::max_hand_off_clients + 4}) {
    SCOPED_TRACE(std::to_string(silent) + " silent clients");
    std::mutex mutex;
    std::vector<host::HandOff> received;
    auto first = host::SingleInstance::acquire(folder(), {{"first"}, "/"}, [&](host::HandOff h) {
      // Needed because the callback runs on a thread of the guard while the test thread reads the
      // same vector.
      std::lock_guard lock(mutex);
      received.push_back(std::move(h));
    });
    ASSERT_TRUE(first);
    std::vector<int> clients;
    for (std::size_t i = 0; i < silent; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, first->socket_path().c_str());
      // For a Unix stream socket this completes once the kernel has queued the connection, so it
      // does not show that the guard has accepted it.
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
      // Clients with an odd index leave an unfinished hand-off behind, the others send nothing, so
      // both kinds of stalled read occur in each round.
      if (i % 2 == 1) {
        static constexpr std::string_view half = R"({"args":["x"],)";
        ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(half.size()));
      }
      clients.push_back(fd);
    }
    std::unique_ptr<host::SingleInstance> second;
    EXPECT_NO_THROW(second = host::SingleInstance::acquire(
                        folder(), {{"second", "tolva://j/ABCDEFGH"}, "/work"}, {}));
    EXPECT_FALSE(second);
    {
      std::lock_guard lock(mutex);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].args, (std::vector<std::string>{"second", "tolva://j/ABCDEFGH"}));
      EXPECT_EQ(received[0].cwd, "/work");
    }
    // The guard goes while the silent clients are still connected: it ends
    // their reads itself.
    first.reset();
    for (int fd : clients) {
      ::close(fd);
    }
  }
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashIsReplaced) {
  // The mode set below lets others read but not write, which is still accepted. It is set
  // explicitly because the mode of a newly created folder depends on the umask.
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0755);
  // What a crashed first copy leaves: a socket file nobody listens on.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (folder() / "instance.sock").string();
  std::strcpy(address.sun_path, path.c_str());
  // Binding creates the socket file and closing the descriptor does not remove it. Connecting to
  // it is then refused, and a new bind to the same path would fail until the file is gone.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(fd);
  auto first = host::SingleInstance::acquire(folder(), {{"first"}, "/"}, {});
  ASSERT_TRUE(first);
  // The running copy is reachable through the replaced socket.
  EXPECT_FALSE(host::SingleInstance::acquire(folder(), {{"second"}, "/"}, {}));
}

TEST_F(SingleInstanceTest, AFolderOthersCanWriteIsNotUsed) {
  std::filesystem::create_directories(folder());
  ::chmod(folder().c_str(), 0777);
  // Refusal is an exception, not null, because null would tell the caller that a running copy has
  // taken its arguments.
  EXPECT_THROW(host::SingleInstance::acquire(folder(), {{"first"}, "/"}, {}), Error);
  // The folder is checked before anything is put into it, so no socket is left behind.
  EXPECT_FALSE(std::filesystem::exists(folder() / "instance.sock"));
}

TEST_F(SingleInstanceTest, BadHandOffsAreRefusedWithoutACallback) {
  std::atomic<int> calls{0};
  auto first =
      host::SingleInstance::acquire(folder(), {{"first"}, "/"}, [&](host::HandOff) { ++calls; });
  ASSERT_TRUE(first);
  // Sends one raw message, ends it by shutting down the writing side, and returns the answer.
  // Going around acquire allows messages that a real second start would not write.
  auto send = [&](const std::string &message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first->socket_path().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    timeval tv{5, 0}; // bounds the read of the answer
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    // A stream socket may take less than asked for, so the rest is sent in further rounds. With
    // MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end the test
    // process.
    while (sent < message.size()) {
      ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        break; // the guard stopped reading an oversized message
      }
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char answer[16] = {};
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    ::close(fd);
    // A closed connection gives 0 and a reset gives -1; both become the empty string, which the
    // checks below read as a refusal.
    return std::string(answer, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  EXPECT_EQ(send(R"({"args":["x"],"cwd":"/","more":true})"), "");
  EXPECT_EQ(send(std::string(host::max_hand_off_bytes + 10, ' ')), "");
  // Sent last on purpose: the guard must still serve a good hand-off after the two bad ones.
  EXPECT_EQ(send(R"({"args":["x"],"cwd":"/"})"), "ok\n");
  // The counter is final here, since the callback runs before "ok" is sent.
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SingleInstanceTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs to run as root to connect as another user";
  }
  std::atomic<int> calls{0};
  auto first =
      host::SingleInstance::acquire(folder(), {{"first"}, "/"}, [&](host::HandOff) { ++calls; });
  ASSERT_TRUE(first);
  // Let the other user reach the socket, so only the credential check stops it.
  ::chmod(temp().path().c_str(), 0755);
  ::chmod((temp().path() / "run").c_str(), 0755);
  ::chmod(folder().c_str(), 0755);
  ::chmod(first->socket_path().c_str(), 0777);
  const char *socket_path = first->socket_path().c_str();
  pid_t child = ::fork();
  // The child reports through its exit code, because a failed expectation in it would not reach
  // the parent: 3 for not changing user, 4 for not connecting, 5 for getting an answer, 0 for
  // being refused. It leaves with _exit so that the exit handlers and test clean-up inherited from
  // the parent do not run twice.
  if (child == 0) {
    // The group has to change first: once the user is no longer root, the process may not change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      ::_exit(4);
    }
    // No allocation after fork: other threads may hold the allocator's lock.
    static const char message[] = R"({"args":["x"],"cwd":"/"})";
    (void)!::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char answer[8];
    ssize_t n = ::read(fd, answer, sizeof answer);
    // Refused: the connection closes (or resets) without an answer.
    ::_exit(n <= 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked before the exit code, which has no meaning if a signal ended the child.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user was not refused";
  // Being refused must also mean that the running copy never saw the message.
  EXPECT_EQ(calls.load(), 0);
}

} // namespace
} // namespace tolva::app

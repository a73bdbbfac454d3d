// Makes the test process hermetic before the first test: home and XDG folders
// point into a temporary folder (so nothing can reach the user's own data,
// sockets or credentials), loopback never goes through a proxy, and the
// launcher's own environment variables are cleared (a test passes paths and
// settings explicitly, or sets a variable itself).
#include "support/fixtures.hpp"

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace tolva::test {
namespace {

class HermeticEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    home_ = std::make_unique<TempDir>("tolva-home");
    const auto &home = home_->path();
    struct Folder {
      const char *variable;
      const char *relative;
    };
    const Folder folders[] = {{"HOME", "."},
                              {"XDG_DATA_HOME", ".local/share"},
                              {"XDG_CONFIG_HOME", ".config"},
                              {"XDG_CACHE_HOME", ".cache"},
                              {"XDG_STATE_HOME", ".local/state"},
                              {"XDG_RUNTIME_DIR", "run"}};
    for (const auto &folder : folders) {
      auto path = (home / folder.relative).lexically_normal();
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      ::setenv(folder.variable, path.c_str(), 1);
    }
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    for (const char *name : {"TOLVA_ROOT", "TOLVA_GS_URL", "TOLVA_AUTH_URL",
                             "TOLVA_MICROSOFT_CLIENT_ID", "TOLVA_TEST_CONFIG"}) {
      ::unsetenv(name);
    }
  }

  void TearDown() override { home_.reset(); }

private:
  std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] ::testing::Environment *const hermetic =
    ::testing::AddGlobalTestEnvironment(new HermeticEnvironment);

} // namespace
} // namespace tolva::test

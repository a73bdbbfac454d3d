// The fixture ladder every suite builds on:
//   BaseTest      captured logs (printed when the test fails), a temporary folder
//                 and, in a build with test seams, per-test setting overrides;
//   DataRootTest  a private data root inside that folder;
//   ServicesTest  one FakeServices with every service address of the build
//                 pointed at it. A later fixture with the whole launcher state
//                 derives from ServicesTest.
#pragma once

#include "core/config.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/fake_services.hpp"
#include "support/fixtures.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolva::test {

class BaseTest : public ::testing::Test {
protected:
  BaseTest() = default;
  void TearDown() override;

  const TempDir &temp() const { return temp_; }
  std::vector<std::string> log_lines() const { return logs_.lines(); }

#ifdef TOLVA_TEST_SEAMS
  // Setting overrides for the rest of this test, over any given before.
  void configure(Json overrides);
#endif

private:
  core::LogCapture logs_;
  TempDir temp_;
#ifdef TOLVA_TEST_SEAMS
  std::vector<std::unique_ptr<core::TestConfigScope>> config_;
#endif
};

class DataRootTest : public BaseTest {
protected:
  DataRootTest();
  ~DataRootTest() override;

  // The data root: an empty folder of this test. Pass it to the code under
  // test; export_data_root() exists only for code that reads TOLVA_ROOT.
  const std::filesystem::path &data_root() const { return data_root_; }
  void export_data_root();

private:
  std::filesystem::path data_root_;
  std::optional<std::optional<std::string>> saved_root_;
};

// Settings that send every service of the build to `services`: each key
// ending in "_base" becomes base_url() + "/" + the key without "_base" (so
// "modrinth_api_base" serves below "/modrinth_api"), the mirror list becomes
// one base "/mirror", the updater manifest "/maker_download/launcher/updates/
// latest.json" and the analytics host "/analytics". Host texts keep their
// defaults.
Json loopback_settings(const FakeServices &services);

// The catalogue entry a reply's failure object names ({"id", "params"}), or
// null: what tests of an entry compare, whatever kind sits beside it.
Json catalogue_entry_of(const Json &failure);

// The reply text of what `body` throws; "(no error)" when it returns.
std::string error_of(const std::function<void()> &body);

#ifdef TOLVA_TEST_SEAMS
class ServicesTest : public DataRootTest {
protected:
  explicit ServicesTest(std::size_t service_workers = 64);

  FakeServices services;
};
#endif

} // namespace tolva::test

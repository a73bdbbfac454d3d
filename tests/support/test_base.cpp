/*
 * Prints a failed test's captured log, redirects service settings to a local fake server, and
 * reduces failures to comparable values. The fixtures build on each other: temporary folder first,
 * then the data root, then the server whose address the overrides need. Environment changes are
 * undone on destruction.
 */
#include "support/test_base.hpp"

#include "core/error.hpp"

#include <cstdlib>
#include <iostream>

namespace tolva::test {

void BaseTest::TearDown() {
  if (HasFailure()) {
    auto lines = logs_.lines();
    if (!lines.empty()) {
      std::cerr << "-- log of the failed test --\n";
      for (const auto &line : lines) {
        std::cerr << line << '\n';
      }
    }
  }
}

#ifdef TOLVA_TEST_SEAMS
// Each scope lives until the fixture is destroyed, so overrides still hold during TearDown.
void BaseTest::configure(Json overrides) {
  config_.push_back(std::make_unique<core::TestConfigScope>(std::move(overrides)));
}
#endif

DataRootTest::DataRootTest() : data_root_(temp() / "data") {
  std::filesystem::create_directories(data_root_);
}

DataRootTest::~DataRootTest() {
  // The outer optional records whether the variable was exported, the inner one whether it existed
  // before.
  if (saved_root_) {
    if (*saved_root_) {
      ::setenv("TOLVA_ROOT", (*saved_root_)->c_str(), 1);
    } else {
      ::unsetenv("TOLVA_ROOT");
    }
  }
}

void DataRootTest::export_data_root() {
  // Only the first call saves; a second would record this test's own root as the original.
  if (!saved_root_) {
    const char *before = std::getenv("TOLVA_ROOT");
    saved_root_.emplace(before ? std::optional<std::string>(before) : std::nullopt);
  }
  ::setenv("TOLVA_ROOT", data_root_.c_str(), 1);
}

Json catalogue_entry_of(const Json &failure) {
  if (!failure.is_object() || !failure.contains("id")) {
    return nullptr;
  }
  // Absent params become {}, so both forms compare equal.
  return Json{{"id", failure["id"]}, {"params", failure.value("params", Json::object())}};
}

std::string error_of(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &error) {
    return error_text(error);
  }
  return "(no error)";
}

Json loopback_settings(const FakeServices &services) {
  const std::string base = services.base_url();
  Json out = Json::object();
  for (const auto &[key, value] : core::build_settings().items()) {
    // "modrinth_api_base" has 17 characters; dropping 5 leaves "modrinth_api". "mirror_bases"
    // fails the suffix test and is set separately.
    if (key.size() > 5 && key.ends_with("_base") && value.is_string()) {
      out[key] = base + "/" + key.substr(0, key.size() - 5);
    }
  }
  out["mirror_bases"] = Json::array({base + "/mirror"});
  out["updater_endpoint"] = base + "/maker_download/launcher/updates/latest.json";
  Json analytics = core::build_settings().at("analytics_config");
  analytics["host"] = base + "/analytics";
  out["analytics_config"] = analytics;
  return out;
}

#ifdef TOLVA_TEST_SEAMS
ServicesTest::ServicesTest(std::size_t service_workers) : services(service_workers) {
  configure(loopback_settings(services));
}
#endif

} // namespace tolva::test

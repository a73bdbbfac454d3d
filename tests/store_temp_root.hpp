// A private temporary folder per test, removed afterwards: the support
// fixtures' folder and file helpers under the names the store tests use.
#pragma once

#include "support/fixtures.hpp"

#include <filesystem>
#include <string>

namespace tolva::testing {

class TempRoot : public test::TempDir {
public:
  TempRoot() : TempDir("tolva-store") {}
};

inline std::string read_file_bytes(const std::filesystem::path &path) {
  return test::read_file(path);
}

inline void write_file_bytes(const std::filesystem::path &path, const std::string &bytes) {
  test::write_file(path, bytes);
}

} // namespace tolva::testing

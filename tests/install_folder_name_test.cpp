// Instance folder names made from instance names: one dash for each
// character a file name may not hold, and the numbered forms of a taken name.
#include "install/folder_name.hpp"

#include <gtest/gtest.h>

namespace tolva::install {
namespace {

TEST(InstanceFolderName, MapsEachCharacterAndTrimsTheEnds) {
  struct Case {
    const char *name;
    const char *expected;
  };
  const Case cases[] = {
      {"My Pack!", "My-Pack"},
      {"Caf\xc3\xa9 1.20", "Caf--1.20"}, // one "-" per character, not per byte
      {"..Old..", "Old"},
      {"Server (2)", "Server--2"},
      {"\xf0\x9f\x8e\xae game", "game"},                // a four-byte character
      {"\xd9\x85\xd8\xb1\xd8\xa8\xd8\xb9", "instance"}, // Persian letters only
      {"a_b.c-d", "a_b.c-d"},
      {"...", "instance"},
      {"", "instance"},
      {"../etc", "etc"},
      {"a/b\\c", "a-b-c"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(install::instance_folder_name(c.name), c.expected) << c.name;
  }
}

TEST(InstanceFolderNameScalars, OneDashPerCharacterWhateverItsLength) {
  struct Case {
    const char *name;
    const char *expected;
  };
  const Case cases[] = {
      {"Caf\xc3\xa9 1.20", "Caf--1.20"},
      {"a\xf0\x9f\x98\x80"
       "b",
       "a-b"}, // four bytes, one character
      {"a\xe2\x82\xac\xe2\x82\xac"
       "b",
       "a--b"}, // two three-byte characters
      {"a\xff\xfe"
       "b",
       "a--b"}, // each invalid byte counts as one
      {"-.x.-", "x"},
      {"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "instance"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(instance_folder_name(c.name), c.expected) << c.name;
  }
}

TEST(InstanceFolderNameScalars, NumberedFormsAddTheNumberFromTwoOn) {
  EXPECT_EQ(numbered_folder_name("instance", 1), "instance");
  EXPECT_EQ(numbered_folder_name("instance", 2), "instance-2");
  EXPECT_EQ(numbered_folder_name("My-Pack", 13), "My-Pack-13");
}

} // namespace
} // namespace tolva::install

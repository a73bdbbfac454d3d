/*
 * Checks the rules that turn a relative text into a path below a base folder or refuse it. The
 * first tests work on text alone: a policy, one choice per kind of segment or prefix, is run over
 * tables of inputs, and the cleaned path or the exact refusal text is compared. Later tests build
 * a real folder tree with symbolic links, because there the answer depends on where links lead and
 * not only on the text. Refusals are matched by reason as well as by wording, so a changed message
 * or a different order of checks shows up here.
 */
#include "core/error.hpp"
#include "core/paths.hpp"
#include "support/test_base.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::core {
namespace {

namespace fs = std::filesystem;
using P = PathPolicy;

// Every choice strict.
constexpr PathPolicy exacting{};
// Every choice lenient.
constexpr PathPolicy lenient{
    .parent = P::Parent::collapse,
    .root = P::Root::drop,
    .drive = P::Drive::drop,
    .backslash = P::Backslash::separator,
    .dot = P::Segment::drop,
    .empty_segment = P::Segment::drop,
    .empty = P::Empty::base,
    .links = P::Links::follow,
};
// inside_folder with one choice turned.
constexpr PathPolicy backslash_separates{
    .backslash = P::Backslash::separator,
    .dot = P::Segment::drop,
    .empty_segment = P::Segment::drop,
    .empty = P::Empty::base,
};
// inside_folder with a drive prefix and a backslash as name bytes.
constexpr PathPolicy bytes_kept{
    .drive = P::Drive::keep,
    .backslash = P::Backslash::keep,
    .dot = P::Segment::drop,
    .empty_segment = P::Segment::drop,
    .empty = P::Empty::base,
};
// inside_folder with "." and empty segments refused only at the start.
constexpr PathPolicy leading_refused{
    .dot = P::Segment::drop_after_first,
    .empty_segment = P::Segment::drop_after_first,
    .empty = P::Empty::base,
};
// Differs from the policies above in its last choice: a text that cleans down to nothing is
// refused instead of standing for the base. "./." loses both "." segments, so it is refused just
// as "" is.
constexpr PathPolicy no_empty_result{
    .dot = P::Segment::drop,
    .empty_segment = P::Segment::drop,
    .empty = P::Empty::refuse,
};

// "ok: {cleaned}" or the refusal's text.
std::string outcome(const PathPolicy &policy, std::string_view relative) {
  // Folds both results into one string so that a table row can hold either. The "ok: " prefix
  // keeps an accepted empty path apart from a refusal, whose text starts with the input itself.
  try {
    return "ok: " + confine(relative, policy).generic_string();
  } catch (const std::exception &error) {
    // The expected rows show a NUL as the four characters \x00, so the text can be compared and
    // printed as a plain string.
    return error_text(error);
  }
}

TEST(PathPolicy, EachChoiceTreatsItsCaseAsNamed) {
  struct Row {
    const char *policy_name;
    const PathPolicy &policy;
    std::string_view relative;
    std::string expected;
  };
  using namespace std::literals;
  // Rows with a NUL need the sv suffix: it keeps all three bytes of "a\0b", where a view made from
  // a plain literal would end at the NUL. Several rows pin the order of the steps. With lenient,
  // "c:\win\d.dll" loses its drive, then the leading backslash counts as a root and is dropped,
  // which leaves "win/d.dll". "/C:/x" keeps "C:", since a drive prefix counts only at the very
  // start of the given text, not after a dropped root.
  const Row rows[] = {
      // NUL: refused by every policy.
      {"exacting", exacting, "a\0b"sv, "a\\x00b leaves its folder (a NUL byte)"},
      {"lenient", lenient, "a\0b"sv, "a\\x00b leaves its folder (a NUL byte)"},
      // Drive prefix: an ASCII letter and ':' at the very start.
      {"inside_folder", inside_folder, "C:x", "C:x leaves its folder (a drive prefix)"},
      {"inside_folder", inside_folder, "z:", "z: leaves its folder (a drive prefix)"},
      {"lenient", lenient, "C:x", "ok: x"},
      {"lenient", lenient, "c:\\win\\d.dll", "ok: win/d.dll"},
      {"lenient", lenient, "C:", "ok: "},
      {"inside_folder", inside_folder, "1:x", "ok: 1:x"},
      {"inside_folder", inside_folder, "mods/a:b.jar", "ok: mods/a:b.jar"},
      {"lenient", lenient, "/C:/x", "ok: C:/x"},
      {"bytes_kept", bytes_kept, "C:x", "ok: C:x"},
      {"bytes_kept", bytes_kept, "C:\\x/y", "ok: C:\\x/y"},
      {"bytes_kept", bytes_kept, "C:/../x", "C:/../x leaves its folder (a \"..\" segment)"},
      {"bytes_kept", bytes_kept, "\\x", "ok: \\x"},
      // The first reason in the text is the one named.
      {"inside_folder", inside_folder, "C:\\x", "C:\\x leaves its folder (a drive prefix)"},
      {"inside_folder", inside_folder, "a\\..\\b", "a\\..\\b leaves its folder (a backslash)"},
      // Backslash: refused or a separator.
      {"inside_folder", inside_folder, "a\\b", "a\\b leaves its folder (a backslash)"},
      {"backslash_separates", backslash_separates, "a\\b", "ok: a/b"},
      {"backslash_separates", backslash_separates, "\\x",
       "\\x leaves its folder (an absolute path)"},
      {"backslash_separates", backslash_separates, "a\\..\\b",
       "a\\..\\b leaves its folder (a \"..\" segment)"},
      // Root: refused or dropped, every leading separator with it.
      {"inside_folder", inside_folder, "/etc/passwd",
       "/etc/passwd leaves its folder (an absolute path)"},
      {"inside_folder", inside_folder, "//srv", "//srv leaves its folder (an absolute path)"},
      {"lenient", lenient, "/etc/passwd", "ok: etc/passwd"},
      {"lenient", lenient, "//\\srv/x", "ok: srv/x"},
      // "..": refused, or it removes the segment before it, never above the top.
      {"inside_folder", inside_folder, "a/../b", "a/../b leaves its folder (a \"..\" segment)"},
      {"inside_folder", inside_folder, "./../../etc",
       "./../../etc leaves its folder (a \"..\" segment)"},
      {"lenient", lenient, "a/../b", "ok: b"},
      {"lenient", lenient, "a/b/../../c", "ok: c"},
      {"lenient", lenient, "a/..", "ok: "},
      {"lenient", lenient, "../evil", "../evil leaves its folder (a \"..\" above the top)"},
      {"lenient", lenient, "a/../../b", "a/../../b leaves its folder (a \"..\" above the top)"},
      {"exacting", exacting, "a..b/..c/...", "ok: a..b/..c/..."},
      // "." segments: dropped or refused.
      {"lenient", lenient, "./a/./b", "ok: a/b"},
      {"exacting", exacting, "./a", "./a leaves its folder (a \".\" segment)"},
      {"exacting", exacting, "a/.", "a/. leaves its folder (a \".\" segment)"},
      {"leading_refused", leading_refused, "./a", "./a leaves its folder (a \".\" segment)"},
      {"leading_refused", leading_refused, ".", ". leaves its folder (a \".\" segment)"},
      {"leading_refused", leading_refused, "a/./b/.", "ok: a/b"},
      {"leading_refused", leading_refused, ".a/b", "ok: .a/b"},
      // Empty segments: dropped or refused, a trailing separator included.
      {"lenient", lenient, "a//b/", "ok: a/b"},
      {"exacting", exacting, "a//b", "a//b leaves its folder (an empty segment)"},
      {"exacting", exacting, "dir/", "dir/ leaves its folder (an empty segment)"},
      {"leading_refused", leading_refused, "a//b/", "ok: a/b"},
      // Nothing left: the base, or refused.
      {"inside_folder", inside_folder, "", "ok: "},
      {"inside_folder", inside_folder, "./", "ok: "},
      {"no_empty_result", no_empty_result, "",
       " leaves its folder (nothing names a place inside it)"},
      {"no_empty_result", no_empty_result, "./.",
       "./. leaves its folder (nothing names a place inside it)"},
      {"no_empty_result", no_empty_result, "a/b.jar", "ok: a/b.jar"},
      {"exacting", exacting, "a/b.jar", "ok: a/b.jar"},
  };
  for (const Row &row : rows) {
    // PrintToString quotes and escapes the input, so a failing row with a NUL or an empty text can
    // still be told apart in the log.
    EXPECT_EQ(outcome(row.policy, row.relative), row.expected)
        << row.policy_name << " " << testing::PrintToString(row.relative);
  }
}

TEST(PathPolicy, ARefusalKeepsTheTextAndSaysTheTextLeaves) {
  try {
    confine("/r", "../x", inside_folder);
    // Reached only when nothing was thrown; without it the test would pass on an accepted path, as
    // the checks sit in the handler.
    ADD_FAILURE() << "accepted";
  } catch (const UnsafePath &error) {
    EXPECT_EQ(error.reason(), UnsafePath::Reason::leaves);
    EXPECT_EQ(error.relative(), "../x");
    // With a base given, the message names that base, "/r", where the form without one says "its
    // folder".
    EXPECT_EQ(std::string(error.what()), "../x leaves /r (a \"..\" segment)");
  }
}

TEST(PathPolicy, TheJoinedPathIsTheBaseWithTheCleanedTextAndARefusalCanBeNothing) {
  const fs::path base = "/r";
  EXPECT_EQ(confine(base, "a//b/./c", lenient), fs::path("/r/a/b/c"));
  // "x/../" cancels out to nothing. Joining an empty path with the / operator would give "/r/",
  // which compares unequal to "/r", so the base has to come back untouched.
  EXPECT_EQ(confine(base, "x/../", lenient), base) << "no trailing separator for nothing";
  EXPECT_EQ(confine(base, "", lenient), base);
  // The optional forms give nothing for a refusal.
  EXPECT_EQ(try_confine(base, "a\\b", lenient), fs::path("/r/a/b"));
  EXPECT_EQ(try_confine(base, "a\\b", inside_folder), std::nullopt);
  // Without a base the result is the cleaned relative path alone. Here ".." takes away the "x"
  // before it, while in the next line there is nothing before it to take.
  EXPECT_EQ(try_confine("x/../y", archive_name), fs::path("y"));
  EXPECT_EQ(try_confine("../y", archive_name), std::nullopt);
}

TEST(PathPolicy, APlainNameIsOneNameDirectlyInItsFolder) {
  struct Case {
    std::string name;
    std::string outcome; // the joined path, or the refusal
  };
  // The reason matters where two could fit: "a/" is refused for its empty last segment, not as
  // more than one name, and "../x.jar" for its "..". The NUL row gives its length, 6, because the
  // string would otherwise stop after "x". Bytes of 0x80 and above, as in the last row, are not
  // control characters and pass unchanged.
  const Case cases[] = {
      {"mod.jar", "/m/mod.jar"},
      {"..mod.jar", "/m/..mod.jar"},
      {"", " leaves /m (nothing names a place inside it)"},
      {".", ". leaves /m (a \".\" segment)"},
      {"..", ".. leaves /m (a \"..\" segment)"},
      {"../x.jar", "../x.jar leaves /m (a \"..\" segment)"},
      {"a/b.jar", "a/b.jar leaves /m (more than one name)"},
      {"a/", "a/ leaves /m (an empty segment)"},
      {"a\\b.jar", "a\\b.jar leaves /m (a backslash)"},
      {"/x.jar", "/x.jar leaves /m (an absolute path)"},
      {"C:x.jar", "C:x.jar leaves /m (a drive prefix)"},
      {std::string("x\0.jar", 6), "x\\x00.jar leaves /m (a NUL byte)"},
      {"a\n.jar", "a\\x0a.jar leaves /m (a control character)"},
      {"a\r.jar", "a\\x0d.jar leaves /m (a control character)"},
      {"\x1b[2Jx.jar", "\\x1b[2Jx.jar leaves /m (a control character)"},
      {"x\x7f.jar", "x\\x7f.jar leaves /m (a control character)"},
      {"tab\t.jar", "tab\\x09.jar leaves /m (a control character)"},
      {"\xd9\x85\xd8\xaf.jar", "/m/\xd9\x85\xd8\xaf.jar"},
  };
  for (const Case &c : cases) {
    std::string got;
    try {
      got = confine_plain_name("/m", c.name).string();
    } catch (const UnsafePath &error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.outcome) << c.name;
    // The yes-or-no form must agree with the joining form on each row. An accepted name starts
    // with "/m/", and no refusal text does, not even "/x.jar leaves /m", which begins with the
    // input.
    EXPECT_EQ(is_plain_name(c.name), got.starts_with("/m/")) << c.name;
  }
  // A file name of this system: the same but for a drive prefix, which is
  // two bytes of the name.
  EXPECT_EQ(confine_plain_name("/m", "C:x.jar", file_name), fs::path("/m/C:x.jar"));
  EXPECT_TRUE(is_plain_name("C:x.jar", file_name));
  EXPECT_TRUE(is_plain_name("a..b.jar", file_name));
  for (const std::string name : {"", ".", "..", "../a.jar", "a/b", "/a", "a\\b", "a/"}) {
    EXPECT_FALSE(is_plain_name(name, file_name)) << name;
  }
  EXPECT_FALSE(is_plain_name(std::string("a\0b", 3), file_name));
}

TEST(PathPolicy, APathGivenWholeIsJudgedByWhatLiesBelowItsBase) {
  struct Row {
    fs::path path;
    fs::path base;
    std::optional<std::string> rest;
  };
  // An empty rest and no rest mean different things: "" is the base itself, nullopt is a path not
  // below it. Whole components are compared, so "/rx/a" is not below "/r" although the characters
  // match. Nothing is resolved: "/r/../x" gives "../x", and refusing that is left to the policy
  // applied to the rest.
  const Row rows[] = {
      {"/r/a/b", "/r", "a/b"},
      {"/r/a/b", "/r/", "a/b"},
      {"/r", "/r", ""},
      {"/r/", "/r", ""},
      {"/r/a/", "/r", "a/"},
      {"/r/../x", "/r", "../x"},
      {"/rx/a", "/r", std::nullopt},
      {"/a/b", "/r", std::nullopt},
      {"r/a", "/r", std::nullopt},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(relative_below(row.path, row.base), row.rest) << row.path << " below " << row.base;
  }
}

TEST(PathComponent, ANormalComponentIsOneNameThatClimbsNowhere) {
  using namespace std::literals;
  struct Row {
    fs::path component;
    bool normal;
  };
  // A backslash and a colon are ordinary name bytes here, unlike in the policies above, and even a
  // NUL counts as part of one name. "a/" is not normal because its trailing separator adds an
  // empty second component.
  const Row rows[] = {
      {"", false},    {".", false},  {"..", false}, {"/", false},    {"/a", false},
      {"a/b", false}, {"a/", false}, {"a", true},   {"..a", true},   {"a.", true},
      {"a\\b", true}, {":", true},   {"C:", true},  {"a\0b"s, true},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(is_normal_component(row.component), row.normal) << row.component;
  }
  // What iterating a path yields: its root and any "." or ".." are not names.
  std::vector<bool> normal;
  for (const auto &component : fs::path("/a/./../b")) {
    normal.push_back(is_normal_component(component));
  }
  // The path yields "/", "a", ".", ".." and "b" in that order, so only the second and the last are
  // names.
  EXPECT_EQ(normal, (std::vector<bool>{false, true, false, false, true}));
}

// Gives each test a fresh tree with links that lead out of the root, stay in it, or point at
// something that does not exist yet.
class PathLinks : public test::BaseTest {
protected:
  // The temporary folder is made canonical first, so that a link above it cannot make resolved
  // paths differ from the ones the tests expect.
  PathLinks() : root(fs::canonical(temp().path()) / "root"), outside(root.parent_path() / "out") {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_symlink(outside, root / "away");
    // Neither "missing" nor "deeper" is created, so the link can be judged only by where its
    // target would be, which is outside.
    fs::create_symlink(outside / "missing" / "deeper", root / "dangling");
    // A relative target is read from the folder that holds the link: "../out" seen from root is
    // the outside folder.
    fs::create_symlink("../out", root / "relative-away");
    fs::create_symlink("sub", root / "inner");
    // Also a target that does not exist, but one that would lie inside the root, the counterpart
    // of "dangling".
    fs::create_symlink("later/dir", root / "pending");
  }
  // Must stay declared before outside: members are initialised in declaration order, and outside
  // is computed from root.
  const fs::path root;
  const fs::path outside;
};

TEST_F(PathLinks, OnlyAStayInsidePolicyLooksAtLinksOnTheWay) {
  constexpr PathPolicy stays = inside_folder;
  constexpr PathPolicy follows{
      .dot = P::Segment::drop,
      .empty_segment = P::Segment::drop,
      .empty = P::Empty::base,
      .links = P::Links::follow,
  };
  struct Row {
    std::string_view relative;
    bool stays_inside; // through the links on the way
  };
  const Row rows[] = {
      {"away/x", false},
      {"away", false},
      {"dangling/new.txt", false},
      {"relative-away/a", false},
      {"inner/file", true},
      {"pending/new/file", true},
      {"sub/x", true},
      {"missing/x", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.relative));
    // Following links means judging the text alone, so even "away/x" is accepted, and the result
    // is the joined path with the link left in it.
    EXPECT_EQ(confine(root, row.relative, follows), root / row.relative);
    if (row.stays_inside) {
      // Links are resolved only to decide. The path handed back is still the one through "inner",
      // not the one through "sub".
      EXPECT_EQ(confine(root, row.relative, stays), root / row.relative);
      continue;
    }
    try {
      confine(root, row.relative, stays);
      ADD_FAILURE() << "accepted";
    } catch (const UnsafePath &error) {
      EXPECT_EQ(error.reason(), UnsafePath::Reason::resolves_outside);
      EXPECT_EQ(std::string(error.what()),
                std::string(row.relative) + " resolves outside " + root.string());
    }
  }
  // Judging "dangling/new.txt" must not create the folders that the link points to.
  EXPECT_FALSE(fs::exists(outside / "missing"));
  // A base reached through a link of its own still holds its inside paths.
  fs::create_symlink(root, root.parent_path() / "root-link");
  // The base is resolved for the comparison as well; otherwise the real path of "sub/x", which
  // lies under root, would seem to be outside "root-link". The returned path keeps the base as it
  // was given.
  EXPECT_EQ(confine(root.parent_path() / "root-link", "sub/x", stays),
            root.parent_path() / "root-link" / "sub" / "x");
  EXPECT_THROW(confine(root.parent_path() / "root-link", "away/x", stays), UnsafePath);
}

TEST_F(PathLinks, ARefusingPolicyRefusesEveryLinkBelowTheBase) {
  constexpr PathPolicy no_links{
      .dot = P::Segment::drop,
      .empty_segment = P::Segment::drop,
      .empty = P::Empty::base,
      .links = P::Links::refuse,
  };
  struct Row {
    std::string_view relative;
    bool through_link;
  };
  // "inner" is refused although it leads to "sub" inside the root: this policy looks at whether a
  // link is met, not at where it goes. A link as the last component counts too.
  const Row rows[] = {
      {"sub/x", false}, {"missing/x", false}, {"", false},          {"inner/file", true},
      {"inner", true},  {"away", true},       {"dangling/x", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.relative));
    if (!row.through_link) {
      // Compared with the lenient result instead of root / relative, because for "" that join
      // would add a trailing separator and compare unequal to root.
      EXPECT_EQ(confine(root, row.relative, no_links), confine(root, row.relative, lenient));
      continue;
    }
    try {
      confine(root, row.relative, no_links);
      ADD_FAILURE() << "accepted";
    } catch (const UnsafePath &error) {
      EXPECT_EQ(error.reason(), UnsafePath::Reason::through_link);
      EXPECT_EQ(std::string(error.what()),
                std::string(row.relative) + " goes through a link in " + root.string());
    }
  }
  // A link above the base is the base's own business.
  fs::create_symlink(root, root.parent_path() / "root-link");
  EXPECT_NO_THROW(confine(root.parent_path() / "root-link", "sub/x", no_links));
}

TEST_F(PathLinks, AWholePathLiesInsideWhenItsRealPathDoes) {
  struct Row {
    fs::path path;
    bool inside;
  };
  // Here the real location decides, not the spelling: root / ".." / "out" begins with root but is
  // the outside folder, while "pending" passes though its target does not exist. The root counts
  // as inside itself.
  const Row rows[] = {
      {root / "sub" / "x", true},
      {root / "inner" / "file", true},
      {root / "pending" / "new", true},
      {root, true},
      {root / "away" / "x", false},
      {root / "relative-away", false},
      {root / "dangling" / "x", false},
      {root / ".." / "out", false},
      {outside, false},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(lies_inside(row.path, root), row.inside) << row.path;
  }
  fs::create_symlink(root, root.parent_path() / "root-link");
  // By spelling, root / "sub" is not below "root-link" at all; it counts as inside only because
  // the base is resolved as well as the path.
  EXPECT_TRUE(lies_inside(root / "sub", root.parent_path() / "root-link"));
}

} // namespace
} // namespace tolva::core

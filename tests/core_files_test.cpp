/*
 * Drives the file helpers against real files, links, pipes and descriptors. FilesTest gives its
 * tests a folder root_ with a sibling outside_, so a path that escapes through a link has a real
 * place to land. Expected failures mostly go through text_of and are compared as whole messages,
 * so a change of wording in a helper breaks tests here. The signal test stands apart from the
 * fixture: it shares a file-scope descriptor with its handler, which must be set before the
 * handler is installed and cleared only after the old one is back.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/system.hpp"
#include "support/test_base.hpp"
#include "support/waits.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tolva::core {
namespace {

namespace fs = std::filesystem;

// Runs the body and turns what it throws into text. A body that throws nothing yields "no error",
// so a missing failure shows up as an ordinary mismatch in the caller's EXPECT_EQ. Only exceptions
// derived from std::exception are caught; others pass through to the test runner.
std::string text_of(const std::function<void()> &body) {
  try {
    body();
  } catch (const std::exception &e) {
    return error_text(e);
  }
  return "no error";
}

// 150,000 bytes, larger than one default block, that repeat nowhere a read
// could be misplaced by a block.
std::string blob_of_blocks() {
  std::string content(150'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>(i * 31 + 7);
  }
  return content;
}

// A private folder per test, with an "outside" sibling for links to point at.
class FilesTest : public test::BaseTest {
protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Resolving it first means the
    // links below base_ are just those a test creates, and the paths in expected messages have one
    // spelling.
    base_ = fs::canonical(temp().path());
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }

  // Lists one level of a folder, hidden names included, so a temporary left behind is seen. The
  // iterator gives entries in no fixed order; sorting makes the result comparable with a literal
  // list.
  std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Parent of the other two. A link to root_ itself is also placed here, since it has to stand
  // beside the root and not in it.
  fs::path base_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(FilesTest, PathGuardRefusesTextThatLeavesTheRoot) {
  // The rule is about the text, not where it would end up: "a/../b" normalises to a place inside
  // and is still refused. The NUL row gives its length, 3, because a view built from the bare
  // literal would stop at "a".
  const std::string_view refused[] = {
      "../x",
      "/etc/passwd",
      "C:\\x",
      "a\\..\\b",
      "a/../b",
      "..",
      "x/..",
      "c:x",
      "x:y",
      "z:",
      "a\\b",
      "./../../etc",
      std::string_view("a\0b", 3),
      "//srv",
  };
  for (const auto relative : refused) {
    try {
      resolve_inside(root_, relative);
      ADD_FAILURE() << "accepted " << testing::PrintToString(relative);
    } catch (const UnsafePath &e) {
      // This reason marks a refusal of the text itself; a path with harmless text that a link
      // leads away gets resolves_outside instead.
      EXPECT_EQ(e.reason(), UnsafePath::Reason::leaves) << e.what();
      EXPECT_EQ(e.relative(), relative);
    }
  }
  // Each kind of refusal adds its own explanation in brackets, so the user learns which part of
  // the text was at fault.
  EXPECT_EQ(text_of([&] { resolve_inside(root_, "../x"); }),
            "../x leaves " + root_.string() + " (a \"..\" segment)");
  EXPECT_EQ(text_of([&] { resolve_inside(root_, "/etc/passwd"); }),
            "/etc/passwd leaves " + root_.string() + " (an absolute path)");
  EXPECT_EQ(text_of([&] { resolve_inside(root_, "C:\\x"); }),
            "C:\\x leaves " + root_.string() + " (a drive prefix)");
  EXPECT_EQ(text_of([&] { resolve_inside(root_, "a\\..\\b"); }),
            "a\\..\\b leaves " + root_.string() + " (a backslash)");
  // The NUL is spelled \x00 in the message. A raw one would end the C string that what() returns,
  // and the rest of the sentence with it.
  EXPECT_EQ(text_of([&] { resolve_inside(root_, std::string_view("a\0b", 3)); }),
            "a\\x00b leaves " + root_.string() + " (a NUL byte)");
}

TEST_F(FilesTest, PathGuardAcceptsPlainNestedPaths) {
  // Empty and "." segments are dropped, while "..." and "a..b" are plain names that merely contain
  // dots. A colon counts as a drive prefix only after a single leading letter, so "mods/a:b.jar"
  // passes where "x:y" does not.
  const std::pair<std::string_view, std::string_view> accepted[] = {
      {"a/b/c.txt", "a/b/c.txt"},       {"a//b/./c", "a/b/c"}, {"dir/", "dir"}, {"...", "..."},
      {"a..b/..c", "a..b/..c"},

      {"mods/a:b.jar", "mods/a:b.jar"},
  };
  for (const auto &[relative, joined] : accepted) {
    // Paths compare element by element, and a trailing slash counts as an extra empty element. The
    // row "dir/" therefore fails if the slash is kept in the result.
    EXPECT_EQ(resolve_inside(root_, relative), root_ / joined) << relative;
  }
  // Both spellings give the root itself, not an error, so a caller that needs something below the
  // root has to check for that.
  EXPECT_EQ(resolve_inside(root_, ""), root_);
  EXPECT_EQ(resolve_inside(root_, "."), root_);
}

TEST_F(FilesTest, PathGuardFollowsLinksOnTheWayEvenToMissingTargets) {
  fs::create_directories(root_ / "sub");
  fs::create_symlink(outside_, root_ / "out");
  // Neither part of this target exists, so fs::exists is false for the link. A check that resolved
  // only existing entries would take the name for a free one inside the root.
  fs::create_symlink(outside_ / "not-yet" / "deeper", root_ / "dangling");
  fs::create_symlink("../outside", root_ / "relative-out");
  // Relative targets count from the folder that holds the link. "chain" goes to "hop", then to
  // "relative-out", then to "../outside", so the escape shows only after the third step.
  fs::create_symlink("hop", root_ / "chain");
  fs::create_symlink("relative-out", root_ / "hop");
  fs::create_symlink("sub", root_ / "inner");
  // The counterpart of "dangling": the target is missing too, but it would lie inside the root, so
  // this link must be accepted.
  fs::create_symlink("later/dir", root_ / "pending");
  fs::create_symlink(root_ / "sub" / "file.txt", root_ / "file-link");

  const std::string_view outside_paths[] = {
      "out/x", "out", "dangling/new.txt", "dangling", "relative-out/a/b", "chain/x",
  };
  for (const auto relative : outside_paths) {
    try {
      resolve_inside(root_, relative);
      ADD_FAILURE() << "accepted " << relative;
    } catch (const UnsafePath &e) {
      EXPECT_EQ(e.reason(), UnsafePath::Reason::resolves_outside) << relative;
      EXPECT_EQ(std::string(e.what()),
                std::string(relative) + " resolves outside " + root_.string());
    }
  }
  // Links that stay inside are fine, also when their target is still missing.
  EXPECT_EQ(resolve_inside(root_, "inner/file"), root_ / "inner" / "file");
  // The result keeps the name of the link and does not put its target there: "pending" stays
  // "pending" and does not become "later/dir".
  EXPECT_EQ(resolve_inside(root_, "pending/new/file"), root_ / "pending" / "new" / "file");
  EXPECT_EQ(resolve_inside(root_, "file-link"), root_ / "file-link");
  // Resolving is a question only. It must not create the missing folders that a dangling link
  // points to.
  EXPECT_FALSE(fs::exists(outside_ / "not-yet"));

  // A root reached through a link of its own still holds its inside paths.
  fs::create_symlink(root_, base_ / "root-link");
  // The root has to be resolved as well before the two are compared; otherwise "sub/x", whose real
  // place is under root_, would seem to lie outside "root-link". The answer still starts with the
  // root as the caller spelled it.
  EXPECT_EQ(resolve_inside(base_ / "root-link", "sub/x"), base_ / "root-link" / "sub" / "x");
  EXPECT_THROW(resolve_inside(base_ / "root-link", "out/x"), UnsafePath);
}

TEST_F(FilesTest, PathGuardGivesUpOnLinkLoops) {
  // A symbolic link may be made before its target exists, so the pair can be built one after the
  // other.
  fs::create_symlink("loop-b", root_ / "loop-a");
  fs::create_symlink("loop-a", root_ / "loop-b");
  const auto text = text_of([&] { resolve_inside(root_, "loop-a/x"); });
  // Only the ending is compared, which is the system's text for ELOOP; the words before it are
  // left open.
  EXPECT_TRUE(text.ends_with(": Too many levels of symbolic links")) << text;
}

TEST_F(FilesTest, AtomicWriteLeavesTheOldFileWhenTheRenameFails) {
  const auto target = root_ / "settings.json";
  write_file(target, "old");
  std::string seen_in_temporary;
  const auto text = text_of([&] {
    // Stands for a crash between the write and the rename: the temporary is
    // complete, the target not yet replaced.
    atomic_write(target, "new content", 0644, [&](const fs::path &from, const fs::path &to) {
      // The temporary must share the target's folder, because rename(2) replaces a name in one
      // step only within a single file system and fails with EXDEV across two.
      EXPECT_EQ(from.parent_path(), root_);
      EXPECT_EQ(to, target);
      seen_in_temporary = read_file(from);
      // The hook takes the place of the rename, so throwing here leaves the target's name
      // untouched, just as a failed system call would.
      throw_errno(EIO);
    });
  });
  // The message names the target the caller asked for, not the temporary, whose name would tell
  // the user nothing.
  EXPECT_EQ(text, "writing " + target.string() + ": Input/output error");
  EXPECT_EQ(seen_in_temporary, "new content");
  EXPECT_EQ(read_file(target), "old");
  // The temporary is gone again although the write failed, so repeated failures do not fill the
  // folder.
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"settings.json"});

  atomic_write(target, "new content");
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, PlacedCopiesReplaceTheNameNeverWhatItLinksTo) {
  const auto source = root_ / "store.bin";
  const auto shared = root_ / "shared.bin";
  const auto target = root_ / "target.bin";
  write_file(source, "new");
  write_file(shared, "shared");
  // A hard link makes target and shared two names of one inode. Opening target and writing into it
  // would change shared as well; only replacing the name keeps them apart.
  ASSERT_EQ(::link(shared.c_str(), target.c_str()), 0);
  // The order matters: after the first round target is a hard link to source, so the copying round
  // also shows that source is not written through its own second name.
  for (const bool try_link : {true, false}) {
    place_file_copy(source, target, try_link);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(shared), "shared") << "written through the old link";
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(source.c_str(), &a), 0);
    ASSERT_EQ(::stat(target.c_str(), &b), 0);
    // Equal inode numbers mean the two names are one file, which is wanted exactly when linking
    // was asked for. Both lie in one folder, so the device number need not be compared.
    EXPECT_EQ(a.st_ino == b.st_ino, try_link);
    // Placing over a link to the very same file leaves no temporary behind.
    place_file_copy(source, target, try_link);
    // rename(2) succeeds and does nothing when both names already belong to the same inode. A
    // temporary link renamed over such a target would stay in the folder unless it is removed
    // separately.
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"shared.bin", "store.bin", "target.bin"}));
  }
  const auto missing = root_ / "missing.bin";
  // The OS error stays the cause, named with the step that met it.
  EXPECT_EQ(text_of([&] { place_file_copy(missing, target, true); }),
            "linking " + missing.string() + " -> " + target.string() +
                ": No such file or directory");
  // The missing source is noticed before the target is given up, so the old content survives the
  // failed call.
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"shared.bin", "store.bin", "target.bin"}));
}

TEST_F(FilesTest, ACopyHoldsTheSourcesBytesWhicheverWayTheyAreCopied) {
  // The kernel copies a file with a size; one that claims none (as the
  // kernel's own files do) is read instead, and must not come out empty.
  struct Case {
    std::string label;
    fs::path source;
  };
  const std::string blob = blob_of_blocks();
  write_file(root_ / "empty.bin", "");
  write_file(root_ / "one.bin", "x");
  write_file(root_ / "blocks.bin", blob);
  const Case cases[] = {{"an empty file", root_ / "empty.bin"},
                        {"one byte", root_ / "one.bin"},
                        {"several blocks", root_ / "blocks.bin"},
                        {"a file of no size", "/proc/self/cmdline"}};
  for (const Case &row : cases) {
    const fs::path target = root_ / "copy.bin";
    // Old content longer than the empty and the one-byte source: if it were overwritten without
    // being cut or replaced, its tail would remain and the comparison would fail.
    write_file(target, "older and longer than some sources");
    replace_file_with_copy(row.source, target, {0600, false});
    const std::string expected = read_file(row.source);
    EXPECT_EQ(read_file(target), expected) << row.label;
    if (row.label == "a file of no size") {
      // Without this the row proves little, since an empty copy would equal an empty expectation.
      EXPECT_FALSE(expected.empty());
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mode asked for applies even though a file with another mode already had this name. The
    // mask drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << row.label;
  }
}

TEST_F(FilesTest, AtomicWriteCreatesWithTheModeAndReportsAMissingFolder) {
  const auto key = root_ / "key.bin";
  atomic_write(key, "secret", 0600);
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // Only the group and other bits are checked. A umask can clear bits but not add them, so this
  // holds under any umask the tests run with.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(read_file(key), "secret");

  const auto nowhere = root_ / "missing" / "file";
  // The missing parent is reported, not created; a caller that wants it uses create_dirs first.
  EXPECT_EQ(text_of([&] { atomic_write(nowhere, "x"); }),
            "writing " + nowhere.string() + ": No such file or directory");
}

TEST_F(FilesTest, DiskFullKeepsItsCodeThroughTheContext) {
  // /dev/full accepts the open and fails every write with ENOSPC.
  try {
    write_file("/dev/full", "x");
    FAIL() << "no throw";
  } catch (const std::exception &e) {
    EXPECT_EQ(error_text(e), "writing /dev/full: No space left on device");
    // The context put in front of the message must not cost the error code, because is_disk_full
    // has to recognise the condition after wrapping.
    EXPECT_TRUE(is_disk_full(e));
  }
}

TEST_F(FilesTest, WholeFileReadWriteAndTheirErrors) {
  const auto file = root_ / "a.txt";
  write_file(file, std::string_view("x\0y", 3));
  EXPECT_EQ(read_file(file), std::string_view("x\0y", 3));
  write_file(file, "shorter");
  EXPECT_EQ(read_file(file), "shorter");
  // The seven letters of the second write. Had it been appended to the first three bytes, this
  // would be 10.
  EXPECT_EQ(file_size_bytes(file), 7u);

  const auto missing = root_ / "missing.txt";
  EXPECT_EQ(text_of([&] { read_file(missing); }),
            "reading " + missing.string() + ": No such file or directory");
  // Absent is an answer, not a failure; anything else that stops the read
  // still is one.
  EXPECT_EQ(read_file_if_present(file), "shorter");
  EXPECT_EQ(read_file_if_present(missing), std::nullopt);
  EXPECT_EQ(read_file_if_present(root_ / "missing" / "a.txt"), std::nullopt);
  // ENOTDIR counts as absent just like ENOENT: nothing can exist below a plain file.
  EXPECT_EQ(read_file_if_present(file / "a.txt"), std::nullopt) << "a file on the way";
  // A folder is there but cannot be read as a file, so it stays an error and is not reported as
  // nullopt.
  EXPECT_EQ(text_of([&] { read_file_if_present(root_); }),
            "reading " + root_.string() + ": Is a directory");
  EXPECT_EQ(text_of([&] { file_size_bytes(missing); }),
            "reading " + missing.string() + ": No such file or directory");
  EXPECT_EQ(text_of([&] { rename_path(missing, file); }), "renaming " + missing.string() + " -> " +
                                                              file.string() +
                                                              ": No such file or directory");
}

TEST_F(FilesTest, ReadAllTakesTheRestOfAFileOrOfAPipe) {
  const std::string content = blob_of_blocks();
  const auto file = root_ / "blob";
  write_file(file, content);
  // The last two offsets are the edges: from 149,999 one byte is left, and from 150,000 none,
  // where the answer is an empty string and not an error.
  for (const std::size_t skip :
       {std::size_t{0}, std::size_t{1}, std::size_t{149'999}, std::size_t{150'000}}) {
    UniqueFd fd = open_nofollow(file, O_RDONLY);
    // Reading starts at the descriptor's current position, so moving it beforehand decides what
    // "the rest" is.
    ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(skip), SEEK_SET), static_cast<off_t>(skip));
    EXPECT_EQ(read_all(fd.get()), content.substr(skip)) << "from " << skip;
  }
  {
    // A file that grew after it was opened is read to its new end.
    UniqueFd fd = open_nofollow(file, O_RDONLY);
    // A second open has its own file position, so appending here does not move the one fd reads
    // from.
    UniqueFd more = open_nofollow(file, O_WRONLY | O_APPEND);
    std::string first = read_up_to(fd.get(), 10);
    write_all(more.get(), "tail");
    // Ten bytes, the other 149,990 and the 4 of "tail" must all arrive. A length taken when the
    // file was opened would lose the tail.
    EXPECT_EQ(first + read_all(fd.get()), content + "tail");
  }
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]);
  // The content is larger than a pipe normally buffers, so writing it on the reading thread would
  // block for good. The write end moves into the thread's function and is closed with it, and that
  // close gives read_all its end of file.
  std::thread writer([&, write_end = UniqueFd(ends[1])] { write_all(write_end.get(), content); });
  EXPECT_EQ(read_all(read_end.get()), content);
  writer.join();
}

TEST_F(FilesTest, DescriptorReadsBlocksBoundsAndCopies) {
  // Larger than one default block, so reads are joined.
  const std::string content = blob_of_blocks();
  const auto file = root_ / "blob";
  write_file(file, content);
  auto open_file = [&] { return open_nofollow(file, O_RDONLY); };

  {
    UniqueFd fd = open_file();
    std::string joined;
    std::size_t largest = 0;
    // The return value is the total passed to the callback. With blocks of at most 4,096 bytes,
    // 150,000 bytes need at least 37 calls: 36 full ones make 147,456, leaving 2,544.
    EXPECT_EQ(read_blocks(
                  fd.get(),
                  [&](std::string_view block) {
                    EXPECT_FALSE(block.empty());
                    largest = std::max(largest, block.size());
                    joined.append(block);
                  },
                  4096),
              content.size());
    EXPECT_EQ(joined, content);
    // An upper bound, not an exact size, because read(2) may return less than was asked for.
    EXPECT_LE(largest, 4096u);
    char byte = 0;
    EXPECT_EQ(read_some(fd.get(), &byte, 1), 0u); // at the end
  }

  struct Bound {
    std::size_t skip;
    std::size_t limit;
    std::size_t expected;
  };
  // Each row skips some bytes, asks for at most limit and expects the smaller of limit and what is
  // left: from 149,990 a limit of 100 gives 10. A limit of 0 gives an empty string.
  const Bound bounds[] = {
      {0, 10, 10},
      {0, content.size(), content.size()},
      {0, content.size() + 1, content.size()}, // the file ends first
      {149'990, 100, 10},
      {0, 0, 0},
  };
  for (const auto &bound : bounds) {
    UniqueFd fd = open_file();
    ASSERT_EQ(::lseek(fd.get(), static_cast<off_t>(bound.skip), SEEK_SET),
              static_cast<off_t>(bound.skip));
    EXPECT_EQ(read_up_to(fd.get(), bound.limit), content.substr(bound.skip, bound.expected))
        << bound.skip << "+" << bound.limit;
  }

  {
    UniqueFd from = open_file();
    UniqueFd to = open_nofollow(root_ / "copy", O_WRONLY | O_CREAT | O_EXCL);
    copy_fd(from.get(), to.get(), 1000);
    to.close_checked();
    EXPECT_EQ(read_file(root_ / "copy"), content);
  }

  // The errors stay bare OS errors for the caller to name.
  UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  char buffer[8];
  // Cleared first so that the EISDIR below can only come from this call.
  errno = 0;
  // This one reports as read(2) does, with -1 and errno; the helpers after it throw instead.
  EXPECT_EQ(read_retrying(folder.get(), buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text_of([&] { read_some(folder.get(), buffer, sizeof buffer); }), "Is a directory");
  EXPECT_EQ(text_of([&] { read_all(folder.get()); }), "Is a directory");
  EXPECT_EQ(text_of([&] { read_up_to(folder.get(), 4); }), "Is a directory");
  UniqueFd reader = open_file();
  // The folder was opened for reading only, so the write to it fails with EBADF before its being a
  // folder matters. The reading side works, which makes this the error of the copy's second half.
  EXPECT_EQ(text_of([&] { copy_fd(reader.get(), folder.get()); }), "Bad file descriptor");
}

// The write end of a pipe the handler below writes a byte to for each
// signal it handles (write(2) may be called from a handler; a condition
// variable may not), so the test awaits each one.
int handled_signals_pipe = -1;

// A reader thread blocks on an empty pipe while this thread sends it signals one at a time. Only
// then is "late" written, so a read that retries returns it and one that gives up leaves an error
// text in failure.
TEST(DescriptorRead, ASignalDuringABlockedReadIsRetried) {
  int handled[2];
  ASSERT_EQ(::pipe2(handled, O_CLOEXEC), 0);
  UniqueFd handled_read(handled[0]);
  UniqueFd handled_write(handled[1]);
  handled_signals_pipe = handled_write.get();
  // Without SA_RESTART the interrupted read(2) itself fails with EINTR.
  struct sigaction action {};
  // sa_handler is a plain function pointer, so the lambda may capture nothing and has to find its
  // pipe through the file-scope variable.
  action.sa_handler = [](int) {
    const char mark = 's';
    [[maybe_unused]] auto written = ::write(handled_signals_pipe, &mark, 1);
  };
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &action, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  std::promise<void> started;
  // Set on every way out of the reader, so the loop below stops sending once the read has returned
  // or thrown. got and failure need no atomics because they are looked at only after join().
  std::atomic<bool> finished{false};
  std::string got;
  std::string failure;
  std::thread reader([&] {
    started.set_value();
    try {
      char buffer[16];
      got.assign(buffer, read_some(read_end.get(), buffer, sizeof buffer));
    } catch (const std::exception &e) {
      failure = e.what();
    }
    finished = true;
  });
  ASSERT_TRUE(test::ready_within(started.get_future(), std::chrono::seconds(10),
                                 "the reading thread to start"));
  // Nothing is written until every signal has been handled on the reading
  // thread, so the read is blocked for most of them. A read that gives up
  // on one ends the thread, and the signals with it.
  const auto deadline =
      std::chrono::steady_clock::now() + test::wait_limit(std::chrono::seconds(20));
  int handled_count = 0;
  // Each signal is awaited before the next is sent. A standard signal that is already pending is
  // not queued again, so 50 sent at once could be handled far fewer times.
  for (int i = 0; i < 50 && !finished; ++i) {
    ::pthread_kill(reader.native_handle(), SIGUSR2);
    pollfd p{handled_read.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is clamped to 0 because poll takes a negative timeout as "wait without end",
    // which a deadline already passed would otherwise produce.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
      break;
    }
    char mark;
    handled_count += static_cast<int>(::read(handled_read.get(), &mark, 1) == 1);
  }
  // Written also when the loop ended early; without it a reader that is still blocked would never
  // return and join() would hang.
  write_all(write_end.get(), "late");
  reader.join();
  ::sigaction(SIGUSR2, &previous, nullptr);
  handled_signals_pipe = -1;
  EXPECT_EQ(failure, "");
  EXPECT_EQ(got, "late");
  // A read that failed has ended the loop early, so a low count would only repeat that failure.
  if (failure.empty()) {
    EXPECT_EQ(handled_count, 50) << "still waiting for the reading thread to handle its signals";
  }
}

TEST_F(FilesTest, CreateDirsMakesAncestorsAndNamesWhatIsInTheWay) {
  const auto deep = root_ / "a" / "b" / "c";
  create_dirs(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  create_dirs(deep); // already there
  // Joining an empty path leaves a trailing slash, which must not be taken for one more folder to
  // create.
  create_dirs(root_ / "x" / "y" / "");
  EXPECT_TRUE(fs::is_directory(root_ / "x" / "y"));

  write_file(root_ / "file", "");
  // The message carries the whole path that was asked for, though it is its parent "file" that
  // blocks it.
  EXPECT_EQ(text_of([&] { create_dirs(root_ / "file" / "sub"); }),
            "creating " + (root_ / "file" / "sub").string() + ": Not a directory");
  // An existing folder is success, but an existing plain file of that name is not, even though
  // mkdir(2) answers EEXIST to both.
  EXPECT_EQ(text_of([&] { create_dirs(root_ / "file"); }),
            "creating " + (root_ / "file").string() + ": Not a directory");
}

TEST_F(FilesTest, OpenNofollowRefusesALinkInTheLastComponent) {
  write_file(outside_ / "target", "data");
  fs::create_symlink(outside_ / "target", root_ / "link");
  // With O_NOFOLLOW a link in last place fails with ELOOP, so a single link gives the same text as
  // a loop.
  EXPECT_EQ(text_of([&] { open_nofollow(root_ / "link", O_RDONLY); }),
            "opening " + (root_ / "link").string() + ": Too many levels of symbolic links");
  auto fd = open_nofollow(outside_ / "target", O_RDONLY);
  EXPECT_EQ(read_all(fd.get()), "data");
  // The caller passed only O_RDONLY, so close-on-exec comes from the helper and the descriptor
  // does not leak into programs started later.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  auto created = open_nofollow(root_ / "new", O_WRONLY | O_CREAT | O_EXCL, 0600);
  write_all(created.get(), "fresh");
  created.close_checked();
  // After a checked close the object holds no descriptor any more.
  EXPECT_FALSE(created);
  EXPECT_EQ(read_file(root_ / "new"), "fresh");
}

TEST_F(FilesTest, RemoveTreeNeverFollowsLinks) {
  write_file(outside_ / "keep.txt", "keep");
  fs::create_directories(outside_ / "keep-dir");
  write_file(outside_ / "keep-dir" / "inner.txt", "inner");

  const auto tree = root_ / "tree";
  fs::create_directories(tree / "a" / "b");
  write_file(tree / "a" / "b" / "file", "x");
  write_file(tree / "top", "y");
  fs::create_symlink(outside_ / "keep-dir", tree / "a" / "dir-link");
  fs::create_symlink(outside_ / "keep.txt", tree / "a" / "b" / "file-link");
  // fs::exists follows links and calls this one absent. A removal that relied on it would leave
  // the link, and the folder around it could not be removed.
  fs::create_symlink(outside_ / "gone", tree / "dangling");

  remove_tree_nofollow(tree);
  // symlink_status looks at the name itself; plain exists would also report a leftover dangling
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside_ / "keep.txt"), "keep");
  EXPECT_EQ(read_file(outside_ / "keep-dir" / "inner.txt"), "inner");

  // A link given as the tree itself is removed, not entered.
  fs::create_symlink(outside_ / "keep-dir", root_ / "link-to-dir");
  remove_tree_nofollow(root_ / "link-to-dir");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "link-to-dir")));
  EXPECT_EQ(read_file(outside_ / "keep-dir" / "inner.txt"), "inner");

  // Nothing to remove is not an error: a throw here would fail the test.
  remove_tree_nofollow(root_ / "never-existed");
  write_file(root_ / "plain", "z");
  remove_tree_nofollow(root_ / "plain");
  EXPECT_FALSE(fs::exists(root_ / "plain"));
}

TEST_F(FilesTest, MachineFiguresAndFileTimes) {
  EXPECT_GT(free_space_bytes(root_), 0u);
  // A folder that does not exist yet is measured on its nearest ancestor.
  EXPECT_GT(free_space_bytes(root_ / "not" / "yet"), 0u);
  write_file(root_ / "plain", "p");
  // These paths are missing, blocked by a plain file, or empty. The relative ones name no existing
  // folder in their own text, and still each has to give a figure above zero.
  const fs::path measured[] = {root_, root_ / "not" / "yet",       root_ / "plain" / "below",
                               "",    "no-such-folder-here/below", "/no/such/folder/anywhere"};
  for (const auto &path : measured) {
    EXPECT_GT(try_free_space_bytes(path).value_or(0), 0u) << path;
    EXPECT_GT(free_space_bytes(path), 0u) << path;
  }
  // At least 64 MiB, that is 67,108,864 bytes; value_or(0) makes an unknown figure fail too.
  EXPECT_GT(total_memory_bytes().value_or(0), 64ull << 20);

  const auto file = root_ / "timed";
  write_file(file, "t");
  const struct timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // Seconds times 1,000,000,000 plus the nanoseconds, compared to the last digit. A double is too
  // coarse at this size, where neighbouring values lie 256 apart, so the sum has to stay in 64-bit
  // integers.
  EXPECT_EQ(mtime_ns(file), 1'700'000'000'123'456'789);
}

TEST_F(FilesTest, APrivateFolderIsTheUsersAndWritableByNoOneElse) {
  struct Row {
    const char *what;
    mode_t mode;
    bool link;
    bool follow;
    std::string failure; // empty: accepted
  };
  const fs::path folder = root_ / "private";
  const fs::path link = root_ / "link";
  // The sticky bit stops others from removing entries but not from adding them, so 01777 is
  // refused like 0777. Failures name the path that was passed in, which is the link even when it
  // was followed.
  const Row rows[] = {
      {"owner only", 0700, false, false, ""},
      {"readable by all", 0755, false, false, ""},
      {"writable by the group", 0775, false, false,
       folder.string() + " can be written by other users"},
      {"writable by all", 0777, false, false, folder.string() + " can be written by other users"},
      {"sticky but writable by all", 01777, false, false,
       folder.string() + " can be written by other users"},
      {"a link, refused", 0700, true, false, link.string() + " is not a folder of this user"},
      {"a link, followed", 0700, true, true, ""},
      {"a link to an open folder, followed", 0777, true, true,
       link.string() + " can be written by other users"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts from nothing. fs::remove takes away the link itself, also when the folder it
    // pointed to has just gone.
    fs::remove_all(folder);
    fs::remove(link);
    fs::create_directories(folder);
    // Set by chmod because the mode of a created folder is cut by the umask: under 022, 0777 would
    // become 0755 and the row would test something else.
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);
    const fs::path checked = row.link ? link : folder;
    if (row.link) {
      fs::create_directory_symlink(folder, link);
    }
    const std::string failure = text_of([&] { check_private_folder(checked, row.follow); });
    EXPECT_EQ(failure, row.failure.empty() ? "no error" : row.failure);
  }
  EXPECT_EQ(text_of([&] { check_private_folder(root_ / "missing"); }),
            "reading " + (root_ / "missing").string() + ": No such file or directory");
  // Giving a folder to another user needs root, so this part runs only then. The last row left the
  // mode at 0777; 0700 makes the owner the only thing wrong.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_EQ(text_of([&] { check_private_folder(folder); }),
              folder.string() + " is not a folder of this user");
  }
}

TEST_F(FilesTest, OnlyARegularFileOpensAsAnInputAndNothingWaitsOnAPipe) {
  const fs::path fifo = root_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(root_ / "plain", "x");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test. The error carries no path, which is left for the caller to add.
  EXPECT_EQ(text_of([&] { open_regular_file(fifo); }), "Invalid argument");
  EXPECT_EQ(text_of([&] { open_regular_file(root_); }), "Is a directory");
  EXPECT_EQ(text_of([&] { open_regular_file(root_ / "missing"); }), "No such file or directory");
  const UniqueFd fd = open_regular_file(root_ / "plain");
  EXPECT_EQ(read_all(fd.get()), "x");

  // Where a missing file is the usual case, it is an empty descriptor, and
  // only that: the other refusals stand.
  EXPECT_FALSE(open_regular_file_if_present(root_ / "missing"));
  EXPECT_EQ(text_of([&] { open_regular_file_if_present(fifo); }), "Invalid argument");
  EXPECT_EQ(text_of([&] { open_regular_file_if_present(root_); }), "Is a directory");
  // Stricter than read_file_if_present, which takes a plain file on the way as absence; here only
  // ENOENT gives the empty descriptor.
  EXPECT_EQ(text_of([&] { open_regular_file_if_present(root_ / "plain" / "below"); }),
            "Not a directory");
  const UniqueFd present = open_regular_file_if_present(root_ / "plain");
  EXPECT_EQ(read_all(present.get()), "x");
}

} // namespace
} // namespace tolva::core

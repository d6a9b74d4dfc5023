/*
 * Exercises the cache's freshness test, its reading back and its replacement against real files in
 * a temporary directory. Each test places files with chosen text, times, kinds and owners through
 * the fixture's helpers, then calls cachefresh, readcache or writecache and checks the result, the
 * file's text and what the directory holds afterwards. Modification times are pinned near T, so
 * freshness turns only on the `now` each check is given, never on the clock. The parts that give a
 * file away to another owner run only as root.
 */
#include "store/cache.h"
#include "store/cacheread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/ending.h"
#include "store/jsonwrite.h"
#include "testsupport/tempdir.h"
#include "testsupport/documents.h"

namespace corvane {
namespace {

// A fixed moment, in whole seconds, for modification times set by the tests.
constexpr time_t T = 1'700'000'000;

// The moment `after` T.
WallClock::time_point at(std::chrono::milliseconds after = 0ms) {
  // A negative `after` gives a moment before T, for files that stand ahead of the clock.
  return WallClock::time_point(std::chrono::seconds(T)) + after;
}

class Cache : public testsupport::TempDir {
 protected:
  // Writes to the fixture's path unless `at` names another; an ASSERT here only leaves the helper,
  // not the test.
  void place(const std::string& text, const std::string& at = "") {
    std::string p = at.empty() ? path : at;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // Both access and modification times get the same value; flags 0 follows a link at `p`.
  void setmtime(const std::string& p, time_t sec, long nsec = 0) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  // "<missing>" lets a test check that a file is gone with the same comparison it uses for text.
  std::string contents(const std::string& p) {
    std::string text;
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    ::close(fd);
    return text;
  }
  // Sorted so the comparisons do not depend on readdir's order; names starting with a dot, "." and
  // ".." among them, are left out.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  // A step that fails in no way gives "<no failure>", so an EXPECT_EQ against a message prints
  // that fact; exceptions other than Failure pass through.
  std::string failure(const std::function<void()>& step) {
    try {
      step();
    } catch (const Failure& e) {
      return e.what();
    }
    return "<no failure>";
  }
};

// A document with a zone holding a counter and a member whose value is null, plus one counter
// section.
Document sample() {
  Document doc = newdocument();
  Map zone;
  zone.set("QryAuthAns", "417");
  zone.set("caf\xc3\xa9", Value());
  setzone(doc, "example.org", zone);
  section(doc, "counter").set("Requestv4", "12");
  return doc;
}

// Worked case: mtime T+0.5 s and now T+60.5 s give an age of exactly 60 s, fresh; now T+60.501 s
// gives 60.001 s, stale. The -5'000 and -5'001 cases hold the tolerance for a file ahead of the
// clock at five seconds.
TEST_F(Cache, FreshWhileAtMostLifeSecondsOld) {
  place("{}");
  struct Case {
    time_t sec;
    long nsec;
    std::chrono::milliseconds now;  // after T
    bool fresh;
  } cases[] = {
      {T, 0, 0ms, true},
      {T, 0, 59'999ms, true},
      {T, 0, 60'000ms, true},
      {T, 0, 60'001ms, false},
      {T, 0, 61'000ms, false},
      {T, 500'000'000, 60'500ms, true},
      {T, 500'000'000, 60'501ms, false},
      // Ahead of the clock: by a little, fresh; by more, written before the clock was set back.
      {T, 0, -5'000ms, true},
      {T, 0, -5'001ms, false},
      {T, 0, -86'400'000ms, false},
  };
  for (const Case& c : cases) {
    setmtime(path, c.sec, c.nsec);
    EXPECT_EQ(cachefresh(path, at(c.now), 60s), c.fresh) << c.now.count();
  }
  // A life other than the default is honoured the same way.
  setmtime(path, T);
  EXPECT_TRUE(cachefresh(path, at(10s), 10s));
  EXPECT_FALSE(cachefresh(path, at(10'001ms), 10s));
}

TEST_F(Cache, WhatCannotBeAnsweredFromIsStale) {
  EXPECT_FALSE(cachefresh(path, at(), 60s));  // missing

  place("{}", dir + "/target");
  setmtime(dir + "/target", T);
  // A relative link, resolved against the temporary directory, to a fresh regular file.
  ASSERT_EQ(::symlink("target", path.c_str()), 0);
  // A link is not followed, to a fresh file of this user's or nowhere.
  EXPECT_FALSE(cachefresh(path, at(), 60s));
  // Reading goes no further than freshness does: the link is refused with the system's reason, and
  // the target is not read.
  EXPECT_NE(failure([&] { readcache(path, Need{}); }).find("Too many levels of symbolic links"), std::string::npos);
  ::unlink((dir + "/target").c_str());
  // A dangling link is stale as well.
  EXPECT_FALSE(cachefresh(path, at(), 60s));
  ::unlink(path.c_str());

  // A FIFO with a fresh time is still stale, since it is not a regular file.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  setmtime(path, T);
  EXPECT_FALSE(cachefresh(path, at(), 60s));
  ::unlink(path.c_str());

  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  setmtime(path, T);
  EXPECT_FALSE(cachefresh(path, at(), 60s));
}

TEST_F(Cache, FileOfAnotherUserIsStale) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  place("{}");
  setmtime(path, T);
  // Any uid that is neither this user nor root will do; giving it back to root at 399 makes the
  // same file fresh again.
  ASSERT_EQ(::chown(path.c_str(), 12345, 12345), 0);
  EXPECT_FALSE(cachefresh(path, at(), 60s));
  EXPECT_NE(failure([&] { readcache(path, Need{}); }).find("owned by another user (uid 12345)"),
            std::string::npos);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  EXPECT_TRUE(cachefresh(path, at(), 60s));
}

TEST_F(Cache, ReadsBackWhatItWrote) {
  Document doc = sample();
  writecache(path, doc);
  // One line, no line end after it.
  EXPECT_EQ(contents(path), writejson(doc));
  // The write leaves the file and its index, with no temporary beside them.
  EXPECT_EQ(entries(), (std::vector<std::string>{"corvane.json", "corvane.json.index"}));
}

TEST_F(Cache, ReadFailuresNameThePathAndTheReason) {
  struct Case {
    std::string text, why;
  } cases[] = {
      {"", "invalid JSON: the text is empty at offset 0"},
      {"{\"zones\": {", "invalid JSON: the text ends before the value does at offset 11"},
      {"<isc/>", "invalid JSON: not a JSON value at offset 0"},
      {"[]", "does not hold a JSON object"},
      {"\"text\"", "does not hold a JSON object"},
  };
  for (const Case& c : cases) {
    place(c.text);
    EXPECT_EQ(failure([&] { readcache(path, Need{}); }), "cache file " + path + ": " + c.why);
    // A failed read leaves the file's text as it was.
    EXPECT_EQ(contents(path), c.text);
  }
  ::unlink(path.c_str());
  EXPECT_EQ(failure([&] { readcache(path, Need{}); }),
            "cache file " + path + ": cannot open it: No such file or directory");
}

TEST_F(Cache, ReadNeverBlocksNorReadsWithoutBound) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_NE(failure([&] { readcache(path, Need{}); }).find("not a regular file"), std::string::npos);
  ::unlink(path.c_str());

  // Sparse: the size is what counts, not the blocks.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  // Sparse: ftruncate reaches one byte over the limit without using disk blocks.
  ASSERT_EQ(::ftruncate(fd, MAXCACHEBYTES + 1), 0);
  ::close(fd);
  EXPECT_NE(failure([&] { readcache(path, Need{}); }).find("larger than 1024 MiB"), std::string::npos);
}

TEST_F(Cache, NewFileGetsReadWriteForAllLessTheUmask) {
  for (mode_t mask : {022, 077, 0, 002}) {
    ::unlink(path.c_str());
    mode_t old = ::umask(mask);
    writecache(path, newdocument());
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // For example, a mask of 022 gives 0644 and 077 gives 0600.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(Cache, ReplacedFileKeepsItsPermissionsAndOwner) {
  place("{}");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // With umask 0 a new file would get 0666, so 0640 can only come from the file replaced.
  mode_t old = ::umask(0);
  writecache(path, sample());
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  if (geteuid() != 0) return;
  // Root writing must not take the file away from the agent's user.
  ASSERT_EQ(::chown(path.c_str(), 12345, 12346), 0);
  writecache(path, newdocument());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12346u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Cache, LinkAtThePathIsReplacedNotFollowed) {
  std::string target = dir + "/victim";
  place("precious", target);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  writecache(path, sample());
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(contents(target), "precious");
  EXPECT_EQ(contents(path), writejson(sample()));
}

TEST_F(Cache, FailedWriteLeavesTheOldFileAndNoTemporary) {
  // A directory at the path cannot be replaced by a file.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // Renaming a file over a directory fails, and the only entry left is the directory itself.
  std::string why = failure([&] { writecache(path, sample()); });
  EXPECT_EQ(why, "cache file " + path + ": cannot replace it: Is a directory");
  EXPECT_EQ(entries(), std::vector<std::string>{"corvane.json"});
  ASSERT_EQ(::rmdir(path.c_str()), 0);

  // A write cut short, as on a full file system.
  place("old text");
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Sixteen bytes is less than the sample's JSON; SIGXFSZ is ignored first so the write fails with
  // EFBIG instead of ending the test, and both are restored before the checks.
  small.rlim_cur = 16;
  auto oldhandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  why = failure([&] { writecache(path, sample()); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldhandler);
  EXPECT_EQ(why, "cache file " + path + ": cannot write it: File too large");
  EXPECT_EQ(contents(path), "old text");
  EXPECT_EQ(entries(), std::vector<std::string>{"corvane.json"});

  // No directory to create the new file in.
  std::string nowhere = dir + "/missing/corvane.json";
  // With no directory, the new file beside the path cannot be created.
  EXPECT_EQ(failure([&] { writecache(nowhere, sample()); }),
            "cache file " + nowhere + ": cannot create a new file beside it: No such file or directory");

  if (geteuid() == 0) return;  // root writes into any directory
  // A directory without write permission lets no new file be created in it, so the old text stays.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  EXPECT_NE(failure([&] { writecache(path, sample()); }).find("Permission denied"), std::string::npos);
  EXPECT_EQ(contents(path), "old text");
}

}  // namespace
}  // namespace corvane

/*
 * Checks lockcache end to end. One holder excludes another for a bounded wait, and a waiter gets
 * the lock once the holder releases it. A link, a FIFO or a missing directory at the lock's path
 * gives UNAVAILABLE. The lock file is mode 0644 whatever the umask, and an old modification time
 * never lets a lock be taken from its holder.
 */
#include "store/cachelock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "testsupport/tempdir.h"

namespace corvane {
namespace {

using Lock = testsupport::TempDir;

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

double elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Deadline within(std::chrono::milliseconds wait) { return SteadyClock::now() + wait; }

// lstat reports on a link itself, not on what it points to.
struct stat status(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST_F(Lock, LockExcludesASecondHolderForABoundedWait) {
  CacheLock first = lockcache(path, within(0ms));
  ASSERT_TRUE(first.held());
  auto start = std::chrono::steady_clock::now();
  CacheLock second = lockcache(path, within(200ms));
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.state, CacheLock::BUSY);
  // The wait lasts the full 200 ms; the 2 s bound only allows for a slow machine.
  EXPECT_GE(elapsed(start), 0.2);
  EXPECT_LT(elapsed(start), 2.0);

  CacheLock moved = std::move(first);
  EXPECT_FALSE(first.held());
  // Moving the lock leaves `first` empty, but `moved` still holds it, so a new attempt fails.
  EXPECT_FALSE(lockcache(path, within(0ms)).held());
  moved.release();
  EXPECT_TRUE(lockcache(path, within(0ms)).held());

  // A waiter gets the lock as soon as the holder lets go.
  CacheLock holder = lockcache(path, within(0ms));
  ASSERT_TRUE(holder.held());
  std::thread letgo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  start = std::chrono::steady_clock::now();
  CacheLock waiter = lockcache(path, within(10s));
  double waited = elapsed(start);
  letgo.join();
  EXPECT_TRUE(waiter.held());
  // The holder lets go after 300 ms; 0.25 leaves room for timer slack.
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(waited, 2.0);
}

TEST_F(Lock, LockThatCannotBeHadIsNotHeld) {
  std::string lockpath = path + ".lock";
  // A link planted at the lock's path is neither followed nor used.
  ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), lockpath.c_str()), 0);
  EXPECT_EQ(lockcache(path, within(50ms)).state, CacheLock::UNAVAILABLE);
  // The link's target was never created, so the link was not followed.
  EXPECT_FALSE(exists(dir + "/elsewhere"));
  ::unlink(lockpath.c_str());

  ASSERT_EQ(::mkfifo(lockpath.c_str(), 0644), 0);
  // A FIFO is not a regular file, so openlock refuses it.
  EXPECT_EQ(lockcache(path, within(50ms)).state, CacheLock::UNAVAILABLE);
  ::unlink(lockpath.c_str());

  // No lock file can be made in a directory that does not exist.
  EXPECT_EQ(lockcache(dir + "/missing/corvane.json", within(50ms)).state, CacheLock::UNAVAILABLE);
}

TEST_F(Lock, LockIsReadableByAllWhateverTheMask) {
  // Under mask 077 the file would be made 0600; openlock's fchmod must widen it to 0644.
  mode_t old = ::umask(077);
  CacheLock lock = lockcache(path, within(0ms));
  ::umask(old);
  ASSERT_TRUE(lock.held());
  EXPECT_EQ(status(path + ".lock").st_mode & 07777, 0644u);
}

// A holder keeps the lock however long ago it took it: the runs after it wait, and only its end
// lets go of it.
TEST_F(Lock, LockIsNeverTakenFromItsHolder) {
  const std::string lockpath = path + ".lock";
  CacheLock holder = lockcache(path, within(0ms));
  ASSERT_TRUE(holder.held());
  const struct stat taken = status(lockpath);
  // The modification time is set an hour back; BUSY and the unchanged inode show the old file is
  // neither taken nor replaced.
  timespec longago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lockpath.c_str(), longago, 0), 0);
  EXPECT_EQ(lockcache(path, within(200ms)).state, CacheLock::BUSY);
  EXPECT_EQ(status(lockpath).st_ino, taken.st_ino);
  holder.release();
  EXPECT_TRUE(lockcache(path, within(0ms)).held());
}

}  // namespace
}  // namespace corvane

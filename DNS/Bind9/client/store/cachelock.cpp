#include "store/cachelock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/cachenames.h"
#include "base/sharedfile.h"

namespace corvane {

namespace {

constexpr mode_t LOCKMODE = 0644;

// The lock file, opened for reading, made where there is none; whoever made it, every user's
// runs take turns on it. Nothing when none can be had here.
Fd openlock(const std::string& lock, struct stat& st) {
  Fd file = openshared(lock, true, LOCKMODE);
  if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fd();
  // The file-creation mask must not keep other users' runs from opening it.
  if (ours(st) && (st.st_mode & 0777) != LOCKMODE) ::fchmod(file.get(), LOCKMODE);
  return file;
}

// Whether the lock at `lock` is still the file open as `st`: one replaced or removed since
// serves no one.
bool current(const std::string& lock, const struct stat& st) {
  struct stat now;
  return ::lstat(lock.c_str(), &now) == 0 && sameinode(now, st);
}

}  // namespace

CacheLock lockcache(const std::string& path, Deadline deadline) {
  const std::string lock = lockpath(path);
  struct stat st;
  Fd file = openlock(lock, st);
  if (!file) return CacheLock{};
  // flock has no timeout of its own; polling keeps the wait bounded without signals.
  std::chrono::nanoseconds pause = 1ms;
  for (;;) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      if (current(lock, st)) return CacheLock{std::move(file), CacheLock::HELD};
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EWOULDBLOCK) {
      return CacheLock{};
    }
    auto left = deadline - SteadyClock::now();
    if (left <= 0s) return CacheLock{Fd(), CacheLock::BUSY};
    // A lock file replaced since it was opened is taken anew at once.
    if (!current(lock, st)) {
      file = openlock(lock, st);
      if (!file) return CacheLock{};
      continue;
    }
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, left));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, 50ms);
  }
}

}  // namespace corvane

/*
 * Gives an open helper for files in shared directories, and predicates on stat results that
 * compare ownership against the effective user ID. Callers stat a file once and pass the struct to
 * whichever checks they need.
 */
#include "base/sharedfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

Fd openshared(const std::string& path, bool create, mode_t mode) {
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (!create) return Fd(::open(path.c_str(), flags));
  Fd file(::open(path.c_str(), flags | O_CREAT, mode));
  // A sticky directory may refuse O_CREAT on another user's file that exists
  // (fs.protected_regular); it may be read all the same.
  if (!file && errno == EACCES) file = Fd(::open(path.c_str(), flags));
  return file;
}

const char* untrusted(const struct stat& st, uint64_t bound) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
  // The size is cast to unsigned for the comparison, so the default bound UINT64_MAX accepts every
  // size.
  if (static_cast<uint64_t>(st.st_size) > bound) return "larger than its bound";
  return nullptr;
}

bool ours(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool mayreplace(const struct stat& st) { return ours(st) || ::geteuid() == 0; }

bool sameinode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& a, const struct stat& b) {
  // Both timestamps must match to the nanosecond, so a rewrite within the same second still counts
  // as a change.
  return sameinode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool olderthan(const struct stat& st, std::chrono::milliseconds bound, WallClock::time_point now) {
  // With a bound of 0, any file modified strictly before now counts as older.
  return now - modified(st) > bound;
}

}  // namespace corvane

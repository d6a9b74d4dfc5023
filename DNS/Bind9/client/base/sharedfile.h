// Files in a directory that every user may write to, such as /tmp: which of them a run may
// trust, replace or take for the one it knew, and how it opens them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/fd.h"

namespace corvane {

/// The file at `path` opened for reading: never through a symbolic link (whoever planted it
/// chose what it points at), never blocking on a FIFO or a device. With `create`, a file of
/// `mode` is made where none is; where another user's stands, it is opened all the same.
/// Empty, with errno set, when it cannot be opened.
Fd openshared(const std::string& path, bool create = false, mode_t mode = 0644);

/// Why the file whose status is `st` is no file of this program's runs: not a regular file,
/// owned by neither this user nor root (anyone may leave a file in a shared directory), or
/// larger than `bound`. Null when it may be one.
const char* untrusted(const struct stat& st, uint64_t bound = UINT64_MAX);

/// Whether the file is this user's own.
bool ours(const struct stat& st);

/// Whether this user may put a new file in its place and pass its owner on: in a sticky
/// directory only the owner, or root, may.
bool mayreplace(const struct stat& st);

/// Whether two statuses are of the same file, unchanged: the same inode, size, modification
/// and change times. The change time is the kernel's alone to set: a file rewritten by any
/// means has another.
bool unchanged(const struct stat& a, const struct stat& b);

/// Whether two statuses are of the same inode, whatever happened to its contents.
bool sameinode(const struct stat& a, const struct stat& b);

/// Whether the file was last modified more than `bound` before `now`.
bool olderthan(const struct stat& st, std::chrono::milliseconds bound, WallClock::time_point now);

}  // namespace corvane

// The lock that the runs of one cache file take turns on while one of them fetches.
#pragma once

#include <cstdint>
#include <string>

#include "base/bounds.h"
#include "base/fd.h"

namespace corvane {

/// A lock on the lock file beside the cache file, held while one fetch runs and writes the
/// cache (or records why it could not), so that polls started together cost the server one
/// request. Released when destroyed, and by a process that has it only once every process
/// that shares its descriptor (one it started) has let go of it too.
struct CacheLock {
  enum State : uint8_t {
    HELD,
    UNAVAILABLE,  ///< no lock can be had here (no permission, a foreign file at its path)
    BUSY,         ///< another run held it until the deadline
  };
  Fd file;
  State state = UNAVAILABLE;

  bool held() const { return static_cast<bool>(file); }
  void release() { file.close(); }
};

/// Takes the lock of the cache file at `path`, waiting until `deadline` for the process that
/// holds it (a deadline already passed: not waiting at all). The lock file holds no data: it is
/// opened for reading only and made readable by all, so that every user's runs take turns on it
/// whoever created it. A lock is never taken from its holder: a fetch ends itself within
/// RUNLIMIT, and the kernel lets go of the lock of a process that ends in any way. A lock file
/// that someone replaced or removed is taken anew at its path.
CacheLock lockcache(const std::string& path, Deadline deadline);

}  // namespace corvane

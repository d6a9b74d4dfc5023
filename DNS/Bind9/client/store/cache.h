// The statistics cache: the last fetched document, kept in one JSON file shared by all runs:
// its name, whether it is fresh, and its writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "base/bounds.h"
#include "store/document.h"

namespace corvane {

inline constexpr const char* JSONFILE = "/tmp/corvane.json";

/// The cache file of the statistics channel on `port`: `path` itself for the default port,
/// the name that stored files and other readers of it know; for any other port the same name
/// with the port's number before its extension ("/tmp/corvane-8654.json"), so that every
/// server on the host has its own document, lock, index and failures.
std::string cachefor(const std::string& path, unsigned port);

/// Whether the file at `path` answers at `now`: written at most `life` before it, and not more
/// than MAXAHEAD after it (a file from before the clock was set back is stale). A file that
/// cannot be found is stale. A file that is not a regular file, or belongs to neither this user
/// nor root, is stale too: anyone can plant one in a shared directory, and it is never
/// answered from.
bool cachefresh(const std::string& path, WallClock::time_point now,
                std::chrono::milliseconds life = CACHELIFE);

/// A cache file found fresh, and its status.
struct FreshFile {
  std::string path;
  struct stat st;
};

/// The cache file that answers at `now` for the shared cache file `shared`: that file, or where
/// it is another user's, the fresher of it and this user's own file beside it (ownfile), which
/// this user's fetches write instead. Nothing when neither is fresh, or a fresh file of root's
/// cannot be read.
std::optional<FreshFile> freshcache(const std::string& shared, WallClock::time_point now);

/// The cache file that this user's fetches write for `shared`: that file, or this user's own
/// beside it where `shared` is another user's. Root too leaves another user's file alone: the
/// agent's user wrote it, and will write it again.
std::string cachetarget(const std::string& shared);

/// Replaces the cache file with the JSON form of `doc`, then its index. The text goes to a new
/// file beside it that is then renamed over `path`, so a concurrent reader sees the old or the
/// new text, never a part, and a link planted at `path` is replaced, not followed. A new file
/// gets read and write for all less the umask; a regular file that is replaced passes its
/// permissions on (and, when root writes, its owner). On failure the old file stays as it was,
/// no temporary file is left, and a Failure names the path and the system's reason. The index
/// is written the same way, but a failure to write it is no failure of the run: a poll that
/// finds no index for the file reads the file. The index keeps `took`, how long the fetch of
/// `doc` took.
void writecache(const std::string& path, const Document& doc,
                std::chrono::milliseconds took = std::chrono::milliseconds{0});

}  // namespace corvane

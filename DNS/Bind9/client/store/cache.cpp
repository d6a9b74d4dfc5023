#include "store/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomicfile.h"
#include "base/cachenames.h"
#include "base/port.h"
#include "base/sharedfile.h"
#include "store/cacheindex.h"
#include "store/jsonwrite.h"

namespace corvane {

namespace {

// What gathers of the cache text before it is written out.
constexpr size_t WRITECHUNK = 64 << 10;

}  // namespace

std::string cachefor(const std::string& path, unsigned port) {
  if (port == DEFAULTPORT) return path;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(port) + path.substr(dot);
}

namespace {

bool fresh(const struct stat& st, WallClock::time_point now, std::chrono::milliseconds life) {
  auto age = now - modified(st);
  return !untrusted(st) && age <= life && age >= -MAXAHEAD;
}

}  // namespace

bool cachefresh(const std::string& path, WallClock::time_point now, std::chrono::milliseconds life) {
  // A link is not followed: whoever planted it chose what it points at.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && fresh(st, now, life);
}

std::optional<FreshFile> freshcache(const std::string& shared, WallClock::time_point now) {
  std::optional<FreshFile> found;
  struct stat st;
  if (::lstat(shared.c_str(), &st) != 0) return found;
  // Root's file, left by a poll run by hand, may be one that only root can read.
  if (fresh(st, now, CACHELIFE) &&
      (ours(st) || ::faccessat(AT_FDCWD, shared.c_str(), R_OK, AT_EACCESS) == 0))
    found = FreshFile{shared, st};
  // Root too leaves another user's file alone, which it would not answer from.
  if (ours(st)) return found;
  const std::string own = ownfile(shared);
  struct stat ownst;
  if (::lstat(own.c_str(), &ownst) == 0 && ours(ownst) && fresh(ownst, now, CACHELIFE) &&
      (!found || modified(ownst) > modified(found->st)))
    found = FreshFile{own, ownst};
  return found;
}

std::string cachetarget(const std::string& shared) {
  struct stat st;
  return ::lstat(shared.c_str(), &st) != 0 || ours(st) ? shared : ownfile(shared);
}

void writecache(const std::string& path, const Document& doc, std::chrono::milliseconds took) {
  AtomicFile file(path, "cache file " + path);
  // The file that is replaced keeps its permissions, and its owner when root replaces another
  // user's file: the monitoring agent's own runs must still be able to replace it later.
  file.inherit();

  // The text goes out in chunks as it is written: whole, it would be a large second copy of
  // the document at the run's peak of memory.
  std::string text;
  text.reserve(WRITECHUNK + 4096);
  Layout layout;
  writejson(doc, text, [&](std::string& out) { file.write(out); out.clear(); }, WRITECHUNK, &layout);
  if (std::optional<struct stat> placed = file.commit())
    placeindex(path, *placed, doc, layout, took);
  else
    ::unlink(indexpath(path).c_str());
}

}  // namespace corvane

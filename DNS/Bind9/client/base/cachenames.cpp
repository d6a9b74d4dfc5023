/*
 * Derives the names of the files that sit beside a cache file: the per-user copy, the index, the
 * lock, the outcome and the temporaries. It also removes temporaries that runs left behind.
 * temporaryname builds "<target>.new.<pid>.<six letters>", and maker parses that name back, so
 * removeleftovers can tell which process made a file and whether that process has ended.
 */
#include "base/cachenames.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bounds.h"
#include "base/sharedfile.h"

namespace corvane {

namespace {

constexpr std::string_view NEW = ".new.";
constexpr size_t LETTERS = 6;

// The process that made the temporary file `entry` (a name in the cache's directory) of the
// cache file named `base` or of a file beside it; 0 when it is none of them.
pid_t maker(std::string_view entry, const std::string& base) {
  // Example: base "stats", entry "stats.index.new.4321.abcdef"; rfind finds ".new." after
  // "stats.index", rest is "4321.abcdef", dot is 4, six letters follow, so the result is 4321.
  if (!entry.starts_with(base + ".")) return 0;
  size_t at = entry.rfind(NEW);
  if (at == std::string_view::npos || at < base.size()) return 0;
  std::string_view rest = entry.substr(at + NEW.size());
  size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != LETTERS) return 0;
  pid_t pid = 0;
  for (char c : rest.substr(0, dot)) {
    // The cap stops pid from overflowing on a long digit run; a non-digit means the name is not a
    // temporary.
    if (c < '0' || c > '9' || pid > 100'000'000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Signal 0 only checks that the process exists; EPERM means it exists under another user, so only
// ESRCH counts as ended.
bool ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string directoryof(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ownfile(const std::string& shared) { return shared + "." + std::to_string(::geteuid()); }

std::string indexpath(const std::string& cache) { return cache + ".index"; }

std::string lockpath(const std::string& cache) { return cache + ".lock"; }

std::string outcomepath(const std::string& cache) { return cache + ".outcome"; }

std::string temporaryname(const std::string& target, unsigned attempt) {
  auto now = static_cast<uint64_t>(SteadyClock::now().time_since_epoch().count());
  // attempt is shifted into the high bits, so each retry within one clock tick still gives
  // different letters.
  uint64_t x = now * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(attempt) << 40;
  static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz012345";
  std::string name = target + std::string(NEW) + std::to_string(getpid()) + ".";
  // Each letter takes the low 5 bits of x, an index into the 32 characters.
  for (size_t i = 0; i < LETTERS; ++i, x >>= 5) name += DIGITS[x & 31];
  return name;
}

void removeleftovers(const std::string& cache) {
  size_t slash = cache.rfind('/');
  std::string base = slash == std::string::npos ? cache : cache.substr(slash + 1);
  DIR* listing = ::opendir(directoryof(cache).c_str());
  if (!listing) return;
  const int at = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    pid_t pid = maker(entry->d_name, base);
    struct stat st;
    // The entry is checked without following a link, so a planted link is never removed through.
    if (pid == 0 || ::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || !ours(st)) continue;
    // A process id can be reused, so a file older than RUNLIMIT is removed even when its maker
    // appears to be alive.
    if (ended(pid) || olderthan(st, RUNLIMIT, WallClock::now())) ::unlinkat(at, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace corvane

#include "store/obtain.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomicfile.h"
#include "base/cachenames.h"
#include "base/bounds.h"
#include "base/detach.h"
#include "base/ending.h"
#include "base/fd.h"
#include "base/sharedfile.h"
#include "store/cachelock.h"
#include "store/outcome.h"

namespace corvane {

namespace {

// How long before a cache file's end a poll starts the next fetch: the time the last one took
// and a margin, so that the next file is written before this one ends.
std::chrono::milliseconds refreshahead(std::optional<std::chrono::milliseconds> took) {
  return std::min(took.value_or(std::chrono::milliseconds{0}) + REFRESHMARGIN, MAXREFRESHAHEAD);
}

bool nearend(const FreshFile& file, const Reading& reading, WallClock::time_point now) {
  return now - modified(file.st) > CACHELIFE - refreshahead(reading.fetchtook);
}

// One fetch, with the lock held: the document written to the cache file this user writes, and a
// failure recorded before it, ended; or how the fetch failed kept beside the cache file for the
// polls after it, and thrown.
void fetchonce(const std::string& cache, const Fetch& fetch) {
  const Deadline began = SteadyClock::now();
  try {
    removeleftovers(cache);
    Document doc = fetch(began + RUNLIMIT);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - began);
    const std::string target = cachetarget(cache);
    writecache(target, doc, took);
    // A user who could not write the shared file once, and now may, needs its own no more.
    if (target == cache) {
      ::unlink(ownfile(cache).c_str());
      ::unlink(indexpath(ownfile(cache)).c_str());
    }
    clearoutcome(cache);
  } catch (...) {
    Ending ending = endingof(std::current_exception());
    recordoutcome(cache, ending, WallClock::now());
    throw ending;
  }
}

// A descriptor above the standard streams, which a detached process gives up.
Fd abovestreams(int fd) {
  if (fd > STDERR_FILENO) return Fd(fd);
  Fd low(fd);
  return Fd(::fcntl(low.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// A fetch started in a process of its own: where it reports the record of its failure, or
// nothing once it wrote the cache file, and then the end of the pipe when it ends in any way.
struct Started {
  Fd report;
  pid_t pid = -1;
  explicit operator bool() const { return static_cast<bool>(report); }
};

// Starts the fetch in a process of its own, which takes the held `lock` with it. Nothing when no
// process could be started.
Started startfetch(CacheLock& lock, const std::string& cache, const Fetch& fetch) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  Fd report = abovestreams(ends[0]), reporter = abovestreams(ends[1]);
  if (!report || !reporter) return {};
  pid_t pid = detach(RUNLIMIT);
  if (pid < 0) return {};
  if (pid == 0) {
    leavenothingon(SIGALRM);
    report.close();
    try {
      fetchonce(cache, fetch);
    } catch (const Ending& ending) {
      // The record beside the cache file may be impossible to write (a full file system): the
      // poll that waits learns the failure here all the same.
      writeall(reporter.get(), outcomerecord(ending, WallClock::now()));
    } catch (...) {
    }
    ::_exit(0);
  }
  lock.release();  // this process's hold only: the fetch holds it on
  return Started{std::move(report), pid};
}

// What the fetch `started` left, by `deadline`: its failure is thrown. The fetch is waited for
// once it has ended, so that what it used counts as this run's.
void awaitfetch(const Started& started, Deadline deadline, const std::string& busy) {
  std::string text;
  char piece[4096];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd ready{started.report.get(), POLLIN, 0};
    int n = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) throw Failure(busy);
    ssize_t got = ::read(started.report.get(), piece, sizeof piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the fetch has ended: none but it could write here
    if (text.size() <= MAXOUTCOMEBYTES) text.append(piece, static_cast<size_t>(got));
  }
  while (::waitpid(started.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (std::optional<Ending> failed = outcomeof(text)) throw *failed;
}

// Near the cache file's end: the next fetch, unless one runs or failed lately, or another poll's
// has already written a newer file. The poll answers from `read` meanwhile.
void refresh(const std::string& cache, const FreshFile& read, const Fetch& fetch) {
  if (recentoutcome(cache, WallClock::now())) return;
  CacheLock lock = lockcache(cache, SteadyClock::now());
  if (!lock.held()) return;
  std::optional<FreshFile> now = freshcache(cache, WallClock::now());
  if (!now || now->path != read.path || !unchanged(now->st, read.st)) return;
  if (recentoutcome(cache, WallClock::now())) return;
  startfetch(lock, cache, fetch);
}

// The failure of a fetch that ended within FAILURELIFE, as it ended.
void sharefailure(const std::string& cache) {
  if (std::optional<Ending> failed = recentoutcome(cache, WallClock::now())) throw *failed;
}

Reading readfresh(const std::string& cache, const FreshFile& file, const Need& need) {
  Reading reading = readcache(file.path, need);
  healindex(file.path, cache, reading);
  return reading;
}

}  // namespace

Reading obtain(const std::string& cache, const std::string& channel, const Need& need,
               const Fetch& fetch) {
  const Deadline deadline = SteadyClock::now() + RUNLIMIT;
  if (std::optional<FreshFile> file = freshcache(cache, WallClock::now())) {
    Reading reading = readfresh(cache, *file, need);
    if (nearend(*file, reading, WallClock::now())) refresh(cache, *file, fetch);
    return reading;
  }
  const std::string busy = "another run is still fetching from " + channel;
  // A fetch under way is waited for; what it left answers, and otherwise this poll has one
  // made and waits for it in turn.
  for (;;) {
    sharefailure(cache);
    CacheLock lock = lockcache(cache, deadline);
    if (lock.state == CacheLock::BUSY) throw Failure(busy);
    bool left = freshcache(cache, WallClock::now()) || recentoutcome(cache, WallClock::now());
    if (!left) {
      // Where no lock can be had, or no process started, this poll fetches itself.
      Started started = lock.held() ? startfetch(lock, cache, fetch) : Started{};
      if (started)
        awaitfetch(started, deadline, busy);
      else
        fetchonce(cache, fetch);
    }
    lock.release();
    if (std::optional<FreshFile> file = freshcache(cache, WallClock::now()))
      return readfresh(cache, *file, need);
    if (!left) throw Failure("the fetch from " + channel + " ended without a cache file or a failure");
  }
}

}  // namespace corvane

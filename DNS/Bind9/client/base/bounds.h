// Every bound and deadline of a run, in one place and one unit, checked against each other.
#pragma once

#include <chrono>
#include <cstddef>

#include "base/clock.h"

namespace corvane {

using namespace std::chrono_literals;

/// The longest a fetch lasts, whichever poll started it: it runs in a process of its own that
/// ends itself at this limit whatever it is doing. Also the longest a poll waits for one; the
/// agent usually ends a poll far sooner (3 s by default), and the fetch goes on without it.
inline constexpr std::chrono::milliseconds RUNLIMIT = 30s;
/// How long a cache file answers after it was written.
inline constexpr std::chrono::milliseconds CACHELIFE = 60s;
/// How long the outcome of a fetch that failed stands in for a fetch: the runs of one cycle
/// that come after it print that failure instead of asking the server again, and the first
/// run after it asks anew.
inline constexpr std::chrono::milliseconds FAILURELIFE = 10s;
/// How far ahead of the clock a file's time may stand and the file still count as written
/// now: coarse file times and clocks adjusted by a few milliseconds. A file dated further ahead
/// was written before the clock was set back, and would otherwise answer until the clock
/// caught up with it.
inline constexpr std::chrono::milliseconds MAXAHEAD = 5s;
/// A poll that finds the cache file this much short of its end, beyond the time the last fetch
/// took, starts the next fetch and answers from the file it has, so that once polls come
/// steadily no poll waits for the server.
inline constexpr std::chrono::milliseconds REFRESHMARGIN = 5s;
/// The earliest a poll starts that fetch, before the file's end, however long the last one
/// took: the server renders its statistics no more than about twice a CACHELIFE.
inline constexpr std::chrono::milliseconds MAXREFRESHAHEAD = 30s;
/// Connecting to one address of the statistics channel.
inline constexpr std::chrono::milliseconds CONNECTLIMIT = 5s;
/// The whole request and response.
inline constexpr std::chrono::milliseconds EXCHANGELIMIT = 25s;
/// What a run keeps of its time for the body once it is in: the last piece parsed, the document
/// extracted, the cache file and its index written. The body is parsed as it arrives, so only
/// this is left; a document at MAXBODYBYTES takes about a second of it here.
inline constexpr std::chrono::milliseconds AFTERBODY = 5s;

/// The statistics document. It is parsed as it arrives and never held, so the bound guards
/// the run's time, not its memory: 100,000 zones under `zone-statistics full` are about 310 MB.
inline constexpr size_t MAXBODYBYTES = size_t{1} << 30;
/// The status line and header fields of one response.
inline constexpr size_t MAXHEADERBYTES = 8192;
/// The largest cache file read: the cache file of a document takes less than half its size.
inline constexpr size_t MAXCACHEBYTES = size_t{1} << 30;
/// The largest index read beside it: far above what a cache file of MAXCACHEBYTES needs.
inline constexpr size_t MAXINDEXBYTES = size_t{384} << 20;
/// The largest outcome of a failed fetch read beside it: the few lines that the run printed,
/// cut short to fit when a diagnostic quotes much of the document.
inline constexpr size_t MAXOUTCOMEBYTES = size_t{64} << 10;

/// The deepest nesting of elements a parse takes. BIND's documents nest under ten deep; the
/// parser keeps some hundred bytes for each element that is open, so the depth bounds them.
inline constexpr size_t MAXXMLDEPTH = 32;
/// The zones of the default view a document may hold, and the bytes of their names together:
/// ten times the largest servers measured. A zone that holds nothing costs a fetch some 300
/// bytes and its index some 50, so these bound both, whatever the document's size.
inline constexpr size_t MAXZONES = 1'000'000;
inline constexpr size_t MAXZONENAMEBYTES = size_t{64} << 20;
/// The bytes of the zones' state texts together (type, serial, times): some 80 a zone, so
/// twice that at MAXZONES. A server writes them short; a document that does not is refused
/// as one of too many zones is, not kept in part.
inline constexpr size_t MAXZONESTATEBYTES = size_t{160} << 20;

// A poll that finds a fetch under way waits for it up to its own limit, and never fetches
// while the fetch holds the lock: the fetch started first and ends itself within its limit,
// so its outcome comes within the waiter's. No lock is ever taken from its holder.
static_assert(CONNECTLIMIT <= EXCHANGELIMIT && EXCHANGELIMIT < RUNLIMIT);
// A body that comes at the end of the exchange still leaves the time to use it.
static_assert(EXCHANGELIMIT + AFTERBODY <= RUNLIMIT);
// A failure is shared by the polls of one cycle; the next cycle asks the server again.
static_assert(FAILURELIFE < CACHELIFE);
// The next fetch starts while the file still answers, at most halfway through its life.
static_assert(REFRESHMARGIN < MAXREFRESHAHEAD && MAXREFRESHAHEAD <= CACHELIFE / 2);
static_assert(MAXAHEAD < CACHELIFE);
// Offsets into a body, a cache file or an index are at most 32 bits wide in places.
static_assert(MAXBODYBYTES < (size_t{1} << 32) && MAXCACHEBYTES < (size_t{1} << 32));
static_assert(MAXINDEXBYTES <= MAXCACHEBYTES);

}  // namespace corvane

// How a poll gets the document it answers from: the fresh cache file, or what one fetch for all
// the polls of a cycle leaves behind it.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "store/cache.h"
#include "store/cacheread.h"

namespace corvane {

/// Fetches the statistics and reduces them to a document by `deadline`, or throws how it failed.
using Fetch = std::function<Document(Deadline deadline)>;

/// What `need` names of the statistics whose shared cache file is `cache`, from the channel that
/// `channel` names for diagnostics ("localhost:8653"):
/// - from the fresh cache file (freshcache), with no connection; a poll that finds it near its
///   end also starts the next fetch without waiting for it;
/// - as the fetch that failed within FAILURELIFE ended, with no connection;
/// - otherwise from what a fetch leaves once it is over: one fetch at a time, under the cache's
///   lock, in a process of its own that no signal to the poll ends (detach), so that a poll
///   the agent gives up on costs the server nothing more. The poll that starts it and those
///   that find it under way wait for it until RUNLIMIT has passed.
/// Throws the fetch's failure as it ended, or Failure when another run still fetches at the
/// limit.
Reading obtain(const std::string& cache, const std::string& channel, const Need& need,
               const Fetch& fetch);

}  // namespace corvane

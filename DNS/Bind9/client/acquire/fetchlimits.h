// The bounds of one fetch, and how its diagnostics name them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/bounds.h"

namespace corvane {

/// Bounds on one fetch; a run lowers the times to what is left of its own limit.
struct FetchLimits {
  std::chrono::milliseconds connect = CONNECTLIMIT;  // per address tried
  std::chrono::milliseconds exchange = EXCHANGELIMIT;
  size_t body = MAXBODYBYTES;
  size_t header = MAXHEADERBYTES;
  bool cut = false;  // the times are what was left of the run's limit
};

/// The bounds of a fetch that must be over by `deadline`: the usual ones, cut to what is left
/// once AFTERBODY is kept for what the run does with the body.
FetchLimits limitsuntil(std::chrono::steady_clock::time_point deadline);

/// A bound as a diagnostic names it: "25 s", "1500 ms".
std::string duration(std::chrono::milliseconds d);

/// A time bound as the diagnostics name it, "within 25 s": `bound`, or, where the run's limit
/// cut it short of `usual`, the run's limit, as the manual names both.
std::string within(std::chrono::milliseconds bound, std::chrono::milliseconds usual,
                   const FetchLimits& limits);

}  // namespace corvane

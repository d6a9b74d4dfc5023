#include "acquire/fetchlimits.h"

#include <algorithm>

namespace corvane {

using namespace std::chrono_literals;

FetchLimits limitsuntil(std::chrono::steady_clock::time_point deadline) {
  FetchLimits limits;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  left -= AFTERBODY;
  // What the run spent before it fetched (the freshness test, the lock) comes out of AFTERBODY
  // while it is under a second: a run that fetches at once has the whole exchange.
  if (left < EXCHANGELIMIT && left > EXCHANGELIMIT - 1s) left = EXCHANGELIMIT;
  left = std::max(left, std::chrono::milliseconds{1});
  limits.cut = left < limits.exchange;
  limits.connect = std::min(limits.connect, left);
  limits.exchange = std::min(limits.exchange, left);
  return limits;
}

std::string duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string within(std::chrono::milliseconds bound, std::chrono::milliseconds usual,
                   const FetchLimits& limits) {
  if (limits.cut && bound < usual) return "within the run's limit of " + duration(RUNLIMIT);
  return "within " + duration(bound);
}

}  // namespace corvane

// How a run ends: the lines it leaves on both streams and its exit status.
#pragma once

#include "base/ending.h"

namespace corvane {

/// Writes the ending's standard error text, then its standard output text, flushes both and
/// ends the process with its status. The message comes before the marker that follows it.
/// Where both streams are one pipe or file (not a terminal), as the agent runs its commands,
/// the one text is mergedtext's: an ending without an answer then leads with the marker.
[[noreturn]] void endrun(const Ending& ending);

}  // namespace corvane

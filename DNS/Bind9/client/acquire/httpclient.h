// The statistics channel client: one HTTP/1.1 GET of "/" on the local DNS server.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "acquire/fetchlimits.h"
#include "base/port.h"

namespace corvane {

/// Takes the body of an answer piece by piece as it arrives.
using BodySink = std::function<void(std::string_view piece)>;

/// The body of the answer to GET / on `channel`, handed to `sink` as it arrives and never held
/// whole. A status other than 200 throws Ending (status 1, "HTTP GET Failed" on standard
/// output); a refused connection, a
/// malformed or cut-off answer, or a bound exceeded throws Failure, a body that passes its
/// bound as soon as it does. What `sink` throws ends the fetch at once, and so does the
/// exchange's time running out while it works.
void fetchstatistics(const Channel& channel, const FetchLimits& limits, const BodySink& sink);

}  // namespace corvane

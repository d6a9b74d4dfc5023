// A zone's state as an answer gives it: a field's text as the server wrote it, or a number of
// seconds computed from one of its times when the poll runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "store/document.h"

namespace corvane {

/// The seconds since the epoch that `text` names when it is a UTC time as a server writes it,
/// YYYY-MM-DDTHH:MM:SSZ (a fraction of a second before the Z is taken and dropped).
std::optional<int64_t> utcseconds(std::string_view text);

/// The answer to `name` about the zone whose state is `state` at `now`: a field's text, or
/// expiresin, refreshin (whole seconds until `expires`, `refresh`; negative once passed) or
/// loadedage (whole seconds since `loaded`). Nothing for a field the zone does not have, or
/// whose text is no such time.
std::optional<std::string> stateanswer(const Map& state, std::string_view name,
                                       WallClock::time_point now);

}  // namespace corvane

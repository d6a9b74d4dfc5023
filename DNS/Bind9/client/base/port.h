// The statistics channel that the text of -p names.
#pragma once

#include <string>

namespace corvane {

/// The port of the statistics channel when -p names none.
inline constexpr unsigned DEFAULTPORT = 8653;

/// The host of the statistics channel: the server's own, never another.
inline constexpr const char* CHANNELHOST = "localhost";

struct Channel {
  unsigned port = DEFAULTPORT;
  std::string name;  // "localhost:8653", as diagnostics name it
};

/// The channel whose port the text names in decimal digits ("08653" is 8653). A text that is
/// not all decimal digits, or whose number is no TCP port (1 to 65535), throws Failure saying
/// so: no text of digits wraps around into a valid port on the way.
Channel channelof(const std::string& text);

}  // namespace corvane

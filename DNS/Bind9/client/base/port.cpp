/*
 * Reads the -p text into a Channel, or throws Failure naming the reason.
 */
#include "base/port.h"

#include <algorithm>

#include "base/ending.h"
#include "base/escape.h"

namespace corvane {

Channel channelof(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw Failure("the port \"" + bytewise(text) + "\" is not a decimal number");
  size_t first = text.find_first_not_of('0');
  std::string digits = first == std::string::npos ? "0" : text.substr(first);
  // More than five significant digits becomes 0 without calling stoul, so no long text can
  // overflow: 018446744073709551617 is rejected as out of range.
  unsigned number = digits.size() <= 5 ? static_cast<unsigned>(std::stoul(digits)) : 0;
  if (number == 0 || number > 65535)
    throw Failure("the port " + digits + " is not a TCP port (1 to 65535)");
  return Channel{number, std::string(CHANNELHOST) + ":" + digits};
}

}  // namespace corvane

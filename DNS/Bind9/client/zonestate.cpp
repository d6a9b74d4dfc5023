#include "zonestate.h"

namespace corvane {

namespace {

// The digits of `text` at `at`, `n` of them, as a number; nothing when any is not a digit.
std::optional<int> digits(std::string_view text, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
int64_t daysfromcivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysin(int y, int m) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// The computed numbers: which field each is read from, and whether it counts toward that
// time (a time ahead) or from it (an age).
struct Computed {
  std::string_view name;
  std::string_view field;
  bool ahead;
};

constexpr Computed COMPUTED[] = {
    {"expiresin", "expires", true},
    {"refreshin", "refresh", true},
    {"loadedage", "loaded", false},
};

}  // namespace

std::optional<int64_t> utcseconds(std::string_view text) {
  // 2026-12-10T05:33:41Z, and before the Z perhaps a fraction
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text.back() != 'Z')
    return std::nullopt;
  std::string_view fraction = text.substr(19, text.size() - 20);
  if (!fraction.empty() &&
      (fraction[0] != '.' || fraction.size() < 2 || !digits(fraction, 1, fraction.size() - 1)))
    return std::nullopt;
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > daysin(*y, *mo) || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  return daysfromcivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::optional<std::string> stateanswer(const Map& state, std::string_view name,
                                       WallClock::time_point now) {
  for (const Computed& c : COMPUTED) {
    if (c.name != name) continue;
    const Value* field = state.find(Key(c.field));
    const std::string* text = field ? field->text() : nullptr;
    std::optional<int64_t> at = text ? utcseconds(*text) : std::nullopt;
    if (!at) return std::nullopt;
    // Whole seconds of the clock, so that two polls in one second agree.
    int64_t seconds =
        std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return std::to_string(c.ahead ? *at - seconds : seconds - *at);
  }
  const Value* field = state.find(Key(name));
  if (!field || !field->text()) return std::nullopt;
  return *field->text();
}

}  // namespace corvane

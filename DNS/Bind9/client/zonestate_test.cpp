/*
 * Checks utcseconds on valid and malformed times, and stateanswer's texts and computed seconds for
 * a secondary zone and a zone with unusable fields.
 */
#include "zonestate.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Leap day 2024-02-29 reads but 2023-02-29 does not. The fraction .123 is dropped, while a bare
// '.' is refused.
TEST(ZoneState, ReadsTheServersTimesAndNothingElse) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-10T05:33:41Z", 1796880821},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2026-12-10T05:33:41.123Z", 1796880821},
      {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
      {"2026-13-10T05:33:41Z", std::nullopt},
      {"2026-12-10T24:00:00Z", std::nullopt},
      {"2026-12-10 05:33:41Z", std::nullopt},
      {"2026-12-10T05:33:41", std::nullopt},
      {"2026-12-10T05:33:41.Z", std::nullopt},
      {"2026-12-1oT05:33:41Z", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utcseconds(c.text), c.seconds) << c.text;
}

TEST(ZoneState, AnswersTextsAsWrittenAndCountsSecondsFromThePoll) {
  Map secondary;
  secondary.set("type", "secondary");
  secondary.set("serial", "-");
  secondary.set("loaded", "2026-12-10T05:33:41Z");
  secondary.set("expires", "2026-12-17T05:33:41Z");
  secondary.set("refresh", "2026-12-10T05:00:00Z");
  // broken's expires is no time, its loaded has no text, and it has no refresh, so each answer is
  // nothing.
  Map broken;
  broken.set("expires", "soon");
  broken.set("loaded", Value());
  // Half a second after 06:33:41: whole seconds, the fraction dropped.
  const auto now = WallClock::time_point(std::chrono::milliseconds(1796884421500));
  // now is 1796884421 s, 06:33:41 on 2026-12-10. expires is 7 days after loaded, which was one
  // hour back, giving 604800 − 3600. refresh at 05:00:00 passed 3600 + 2021 = 5621 s ago, hence
  // negative.
  const struct {
    const Map* state;
    const char* name;
    std::optional<std::string> answer;
  } cases[] = {
      {&secondary, "type", "secondary"},
      {&secondary, "serial", "-"},
      {&secondary, "expires", "2026-12-17T05:33:41Z"},
      {&secondary, "expiresin", std::to_string(7 * 86400 - 3600)},
      {&secondary, "refreshin", "-5621"},
      {&secondary, "loadedage", "3600"},
      {&secondary, "Type", std::nullopt},
      {&broken, "expiresin", std::nullopt},
      {&broken, "loadedage", std::nullopt},
      {&broken, "loaded", std::nullopt},
      {&broken, "refreshin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(stateanswer(*c.state, c.name, now), c.answer) << c.name;
}

}  // namespace
}  // namespace corvane

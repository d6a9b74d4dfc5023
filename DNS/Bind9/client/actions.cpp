#include "actions.h"

#include "store/sections.h"

namespace corvane {

namespace {

struct Word {
  std::string_view word;
  Answer answer;
};

// The words that are no section's; any other is looked up as one.
constexpr Word WORDS[] = {
    {"discoverzones", Answer::DISCOVERZONES},
    {"zonecounter", Answer::ZONECOUNTER},
    {"jsonzone", Answer::JSONZONE},
    {"json", Answer::JSON},
    {"discoverzonestate", Answer::DISCOVERZONESTATE},
    {"zonestate", Answer::ZONESTATE},
};

// The help text's order: words where they stand, "*" for the listed sections not named before.
constexpr std::string_view HELPORDER[] = {"discoverzones", "counter",           "zonecounter", "*",
                                          "json",          "discoverzonestate", "zonestate"};

}  // namespace

Answer answerof(std::string_view word) {
  for (const Word& w : WORDS)
    if (w.word == word) return w.answer;
  return Answer::LOOKUP;
}

std::string listedactions() {
  std::string list;
  auto add = [&list](std::string_view word) {
    if (!list.empty()) list += " | ";
    list += word;
  };
  auto named = [](std::string_view word) {
    for (std::string_view w : HELPORDER)
      if (w == word) return true;
    return false;
  };
  for (std::string_view word : HELPORDER) {
    if (word != "*") {
      add(word);
      continue;
    }
    for (const SectionRow& row : SECTIONROWS)
      if (row.listed && !named(row.name)) add(row.name);
  }
  return list;
}

}  // namespace corvane

// The action words a run answers to, and the order in which the help text lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

/// The kinds of answer; every word that names no other looks a counter up in the section of
/// that name.
enum class Answer : uint8_t {
  DISCOVERZONES,
  ZONECOUNTER,
  JSONZONE,
  JSON,
  DISCOVERZONESTATE,
  ZONESTATE,
  LOOKUP,
};

/// The kind of answer that `word` asks for.
Answer answerof(std::string_view word);

/// The actions that the help text lists, as it lists them: "discoverzones | counter | ...".
std::string listedactions();

}  // namespace corvane

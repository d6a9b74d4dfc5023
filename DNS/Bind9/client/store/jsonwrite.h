// The JSON form of documents, zone maps and answers: one line of printable ASCII, written as
// it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/document.h"

namespace corvane {

/// The JSON form of `value`: one line, ", " and ": " as separators, no line end, every
/// character outside printable ASCII escaped (\uXXXX in lower-case hex, surrogate pairs above
/// U+FFFF). Texts are read as UTF-8. The same value always gives the same text.
std::string writejson(const Value& value);
/// The same for a map (a document or a zone map), without copying it into a Value first.
std::string writejson(const Map& map);

/// Where the values of a map's members stand in its JSON form, and where those of its members'
/// members do: what an index of the text needs to find one of them without reading the rest.
struct Layout {
  struct Span {
    static constexpr size_t UNKNOWN = SIZE_MAX;
    size_t begin = 0;  // of the value's text; its end is one past its last byte
    size_t end = 0;
    bool known() const { return begin != UNKNOWN && end != UNKNOWN; }
  };
  std::vector<Span> members;             // of the map, in its order
  std::vector<std::vector<Span>> inner;  // of each member: its members' values, when it is a map
};

/// The same text in pieces: it gathers in `out`, which is handed to `drain` whenever it holds
/// at least `chunk` bytes, and once more at the end if anything is left. `drain` takes what it
/// wants and empties `out`; whatever it throws ends the writing. With `layout`, notes where
/// the values stand in the whole text.
void writejson(const Map& map, std::string& out, const std::function<void(std::string&)>& drain,
               size_t chunk, Layout* layout = nullptr);
/// Appends the JSON form of the text `text` (a string, quotes included).
void writetext(std::string_view text, std::string& out);
/// Whether writetext writes `text` as itself between the quotes.
bool plaintext(std::string_view text);
/// A member of a map as writejson writes one: its key and its text, none for a null.
struct WrittenMember {
  std::string_view key;
  std::optional<std::string_view> text;
};
/// Hands each member of `text` to `each` in order, where `text` is a map of texts and nulls as
/// writejson writes one, every key and text plain: such a map, read and written again, gives
/// the same bytes but for a key that stands twice. False otherwise, what was handed void.
bool writtenmembers(std::string_view text, const std::function<void(const WrittenMember&)>& each);
/// Whether `text` is such a map with no key twice: read and written again, the same bytes.
bool writtenmap(std::string_view text);

}  // namespace corvane

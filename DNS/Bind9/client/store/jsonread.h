// Reading a JSON text into a value, all of it or only the part an answer needs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "store/document.h"
#include "store/jsonwrite.h"

namespace corvane {

/// The deepest nesting of objects and arrays that readjson accepts. The program's own texts
/// are three levels deep; the bound keeps reading, writing and destroying a value off the
/// call stack's limits.
inline constexpr size_t MAXDEPTH = 512;

/// Reads one complete JSON text (RFC 8259). Objects become ordered maps by the overwrite
/// rule; numbers, true and false become Literals. Anything else, and nesting deeper than
/// MAXDEPTH, throws Failure with the reason and the offset.
Value readjson(std::string_view text);

/// Delivers the next bytes of a text into `into`, at most `room` of them; 0 at its end.
using Pull = std::function<size_t(char* into, size_t room)>;

struct Selection;

/// A member that a Selection builds in a way of its own.
struct MemberSelection {
  std::string_view key;
  const Selection* part;  // null: left out
};

/// How much of a value the reading of a pulled text builds. A `whole` Selection builds everything.
/// Of an object, a member named by one of the `members` is built as its MemberSelection says and every other
/// as `other` says; a null Selection leaves a member out: it is read and checked, not built. With
/// `first`, only the first member is built, as `other` says. An array is built whole or not
/// at all.
struct Selection {
  bool whole = false;
  std::span<const MemberSelection> members;
  const Selection* other = nullptr;
  bool first = false;
};

/// The Selection that builds everything.
inline constexpr Selection EVERYTHING{true, {}, nullptr, false};

/// Reads the JSON text that `pull` delivers, all of it, and builds what `part` says, with the
/// order and values a full read gives it. With `layout`, notes where in the text the values of
/// the top object's members stand, and those of their members: the values that are objects or
/// arrays, for the others the reader cannot say where they begin (Span::known is false).
/// Nothing for a text that readjson refuses: readjson of the whole text then says why.
std::optional<Value> readjson(const Pull& pull, const Selection& part, Layout* layout = nullptr);

/// The same of a text in memory, which must be followed by a NUL byte (text.data()[text.size()]
/// is 0): the reader then scans sixteen aligned bytes at a time, so the memory must go on to
/// the end of the NUL's sixteen (a mapping, or a string with room to spare).
std::optional<Value> readjson(std::string_view text, const Selection& part, Layout* layout = nullptr);

}  // namespace corvane

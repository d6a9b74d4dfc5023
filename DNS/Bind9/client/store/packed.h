// Zone maps kept as their JSON text while a fetch holds them.
#pragma once

#include "store/document.h"

namespace corvane {

/// `map` kept as its JSON form, a RawJson that writejson writes back byte for byte: a counter
/// takes its few bytes of text instead of the 64 of a member. A fetch keeps its zones so.
Value packed(const Map& map);

/// A map that `packed` made, made a map again; any other value stays as it is.
void unpack(Value& value);

}  // namespace corvane

// The names of the zones that discovery lists, one after the other in one text.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/document.h"

namespace corvane {

/// The names of the zones that hold counters, in the document's order, kept in one text as
/// the index holds them: ten thousand of them cost two allocations, or none where they are
/// read in the index itself, mapped.
struct ZoneNames {
  std::string_view bytes;  // the names, one after the other
  std::string_view ends;   // where each ends in `bytes`: four bytes each, in the machine's order
  std::vector<bool> null;  // which are the null key; empty when none is
  std::shared_ptr<const void> holder;  // what `bytes` and `ends` lie in

  size_t size() const { return ends.size() / sizeof(uint32_t); }
  uint32_t end(size_t i) const {
    uint32_t e;
    std::memcpy(&e, ends.data() + i * sizeof e, sizeof e);
    return e;
  }
  std::string_view operator[](size_t i) const {
    uint32_t begin = i == 0 ? 0 : end(i - 1);
    return bytes.substr(begin, end(i) - begin);
  }
  bool isnull(size_t i) const { return i < null.size() && null[i]; }
};

/// Whether a zone's value holds counters: a map that is not empty, or one kept packed.
bool holdscounters(const Value& zone);

/// The zones of `zones` that hold counters.
ZoneNames countedzones(const Map& zones);

}  // namespace corvane

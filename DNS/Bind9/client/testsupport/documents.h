// Test support for documents made by hand.
#pragma once

#include "store/document.h"

namespace corvane {

/// Stores a zone's counter map in `zones`; a zone written again gets the later map whole.
inline void setzone(Document& doc, Key zone, Map counters) {
  section(doc, Section::ZONES).set(std::move(zone), Value(std::move(counters)));
}

}  // namespace corvane

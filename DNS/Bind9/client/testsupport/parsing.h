// Test support for the XML tree: a whole body parsed into a tree that keeps every element.
#pragma once

#include <string_view>

#include "acquire/xmltree.h"

namespace corvane::testsupport {

inline Tree parsexml(std::string_view body) {
  TreeBuilder builder;
  builder.feed(body);
  return builder.finish();
}

}  // namespace corvane::testsupport

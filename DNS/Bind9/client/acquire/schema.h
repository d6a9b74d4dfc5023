// Schema detection: which of the two XML statistics schemas a body follows, and its version.
#pragma once

#include <string_view>

#include "acquire/xmltree.h"

namespace corvane {

struct Detected {
  Tree tree;
  ElementId root = 0;
  int version = 0;  // the major version, 0 to 3
};

/// The major version of a parsed statistics document: from the `version` attribute of
/// "./bind/statistics" under an `isc` root (schema 2), or of a `statistics` root (schema 3).
/// Another root name or a version above 3 throws Ending (the diagnostic and the not-supported
/// marker, status 1); a missing element or attribute, or a version
/// text that does not begin with a digit and a full stop throws Failure.
Detected detectversion(Tree tree);

}  // namespace corvane

// The passes of the two schemas over a parsed tree, and what the parse keeps for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "acquire/xmlpath.h"
#include "acquire/xmltree.h"
#include "store/document.h"

namespace corvane {

/// The zones a document holds so far, within MAXZONES and MAXZONENAMEBYTES: what a zone costs a
/// fetch and the index beside the cache file, however little the document spends on it.
struct ZoneCount {
  size_t zones = 0;
  size_t namebytes = 0;
  size_t statebytes = 0;
  /// Counts the zone `name`; a zone past either bound throws Failure.
  void add(std::string_view name);
  /// Counts a state text of `bytes` bytes; past MAXZONESTATEBYTES throws Failure.
  void addstate(size_t bytes);
};

/// The state of the zone element `zone`: each of ZONESTATEFIELDS that it has as a child, the
/// first one's text (empty when it has none) under the field's name, counted into `count`;
/// kept as its JSON text (see packed). Null when it has none of them.
Value zonestate(const Tree& tree, ElementId zone, ZoneCount& count);

/// The zones of the "_default" view of a schema 3 body, read as it is parsed.
struct StreamedZones {
  Map zones;   // in document order, each packed
  Map states;  // of the zones that have any, in document order, each packed
  ZoneCount count;
};

/// Hands every zone of views/view/zones under a `statistics` root of version 3 to `into` as its
/// end tag is read; a zone that cannot be read fails the parse at once.
Handoff zonehandoff(StreamedZones& into);

/// The paths below the root that detection and the passes of both schemas read, from the
/// section rows: whatever the root and the version turn out to be, the tree holds them.
std::vector<std::string> keptpaths();

/// Fills `doc` from a schema 2 tree (root `isc`), row by row. A `cache` element of the views
/// without a `name` attribute throws Failure.
void extractversion2(const Tree& tree, ElementId root, Document& doc);

/// Fills `doc` from a schema 3 tree (root `statistics`) and the zones streamed from it. An
/// attribute that a pass reads and does not find throws Failure.
void extractversion3(const Tree& tree, ElementId root, Document& doc, StreamedZones& streamed);

/// Each element's own text (or null) under `path`, under its name.
void memorysummary(const Tree& tree, ElementId root, std::string_view path, Map& into);

}  // namespace corvane

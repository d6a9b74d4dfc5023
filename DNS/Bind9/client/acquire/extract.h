// The one way from an XML statistics body to a document: a fetch and the tests both take it.
#pragma once

#include <memory>
#include <string_view>

#include "store/document.h"

namespace corvane {

/// A body parsed as its bytes arrive into a tree that keeps only what the section rows say
/// each schema keeps, the zones of a schema 3 body read as they come and dropped: what it
/// holds is little more than the document it makes. feed and finish throw what the parse, the
/// detection of the schema (see detectversion) or a pass throws.
class Extraction {
 public:
  Extraction();
  ~Extraction();
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  void feed(std::string_view bytes);
  /// After the last bytes: the document. Versions 0 and 1 pass detection although no pass
  /// knows them: their document holds every section, empty.
  Document finish();
  /// The major version of the schema, once finished.
  int version() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane

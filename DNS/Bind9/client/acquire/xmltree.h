// The element tree of an XML document, built as the document is parsed, of only the elements
// that are asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/hashindex.h"

namespace corvane {

using ElementId = uint32_t;
inline constexpr ElementId NOELEMENT = UINT32_MAX;

/// An element or attribute name, interned: the names of one tree are a few dozen distinct
/// words repeated a million times, so elements hold an index and a step compares integers.
using NameId = uint32_t;
inline constexpr NameId NONAME = UINT32_MAX;

/// A step that selects every child, whatever its name.
inline constexpr NameId ANYNAME = NONAME - 1;

/// Where a text stands in Tree::strings; `offset` NOTEXT marks the absence of a text.
struct Slice {
  uint32_t offset = 0;
  uint32_t size = 0;
};
inline constexpr uint32_t NOTEXT = UINT32_MAX;

struct Attribute {
  NameId name = NONAME;
  Slice value;
};

/// One element. Names of elements and attributes in a namespace read "{uri}local".
/// `text` is the character data between the start tag and the first child or the end tag;
/// an element without any has no text (offset NOTEXT), never an empty one.
struct Element {
  NameId name = NONAME;
  uint32_t firstattribute = 0;  // into Tree::attributes
  uint32_t attributecount = 0;  // in start-tag order
  Slice text{NOTEXT, 0};
  ElementId firstchild = NOELEMENT;
  ElementId nextsibling = NOELEMENT;
};

/// The elements in one arena, the root first, children after their parent: deep documents
/// cost no recursion to build, search or destroy.
struct Tree {
  std::vector<Element> elements;
  std::vector<Attribute> attributes;
  std::vector<std::string> names;  // by NameId
  std::string strings;             // every text and attribute value; a recurring short value once
  /// `names` by their hash: every start tag and attribute looks its name up here.
  HashIndex nameindex;

  const Element& operator[](ElementId id) const { return elements[id]; }
  ElementId root() const { return 0; }

  std::string_view name(ElementId id) const { return names[elements[id].name]; }
  bool hastext(ElementId id) const { return elements[id].text.offset != NOTEXT; }
  /// The element's own text; empty when it has none.
  std::string_view text(ElementId id) const { return piece(elements[id].text); }
  std::string_view piece(Slice s) const {
    return s.offset == NOTEXT ? std::string_view()
                              : std::string_view(strings).substr(s.offset, s.size);
  }
  /// The NameId of `name`, or NONAME when no element or attribute of the tree bears it.
  NameId lookup(std::string_view name) const;
};

/// Elements that a parse hands off instead of keeping. Under a root that `arm` accepts (its
/// attributes are in the tree then), every element at `path`, the root's name first, is given
/// to `take` once its end tag is read, with the chain of its ancestors from the root, and is
/// then dropped with all it holds: the tree stays the size of what is left.
struct Handoff {
  std::vector<std::string> path;
  std::function<bool(const Tree&, ElementId root)> arm;
  std::function<void(const Tree&, const std::vector<ElementId>& chain)> take;
};

/// The tree of one XML 1.0 document, built as its bytes arrive in pieces of any size (see
/// XmlParser for what a parse refuses). What it holds is bounded by the document: entities
/// that expand past several times its size throw Failure.
class TreeBuilder {
 public:
  /// With `keep`, paths below the root such as "server/counters/counter" or "memory/summary/*",
  /// only the root and the elements on them are kept, with their attributes and own texts:
  /// what the paths do not name costs no memory, however much of it comes.
  explicit TreeBuilder(Handoff handoff = {}, std::vector<std::string> keep = {});
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  void feed(std::string_view bytes);
  /// The tree, after the last bytes.
  Tree finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane

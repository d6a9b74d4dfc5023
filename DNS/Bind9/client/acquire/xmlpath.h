// Paths through an element tree: the children of one name, the elements a path such as
// "./views/view/zones/zone" selects, their texts and attributes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "acquire/xmltree.h"
#include "store/document.h"

namespace corvane {

/// The children of one element that bear one name (or ANYNAME), in document order, for a
/// range-for: a step of a path without building the selection.
struct Children {
  struct iterator {
    const Tree* tree;
    ElementId at;
    NameId want;
    ElementId operator*() const { return at; }
    iterator& operator++() {
      at = tree->elements[at].nextsibling;
      skip();
      return *this;
    }
    bool operator==(const iterator& other) const { return at == other.at; }
    void skip() {
      if (want == ANYNAME) return;
      while (at != NOELEMENT && tree->elements[at].name != want)
        at = tree->elements[at].nextsibling;
    }
  };
  iterator first;
  iterator begin() const { return first; }
  iterator end() const { return iterator{first.tree, NOELEMENT, first.want}; }
  bool empty() const { return first.at == NOELEMENT; }
  size_t count() const {
    size_t n = 0;
    for (iterator i = first; i.at != NOELEMENT; ++i) ++n;
    return n;
  }
};

/// The children of `parent` named `name` ("*": every child).
Children children(const Tree& tree, ElementId parent, std::string_view name);

/// The elements that a relative path such as "./bind/statistics" or "./memory/summary/*"
/// selects from `from`, in document order: each step selects the children of the current
/// selection whose name equals it ("*": every child). Never deeper descendants.
std::vector<ElementId> findall(const Tree& tree, ElementId from, std::string_view path);

/// The first element that `path` selects, or NOELEMENT.
ElementId findfirst(const Tree& tree, ElementId from, std::string_view path);

/// An element's own text: null when it has none.
Value owntext(const Tree& tree, ElementId id);

/// The first text of a path: the first selected element's text, the empty text when it has
/// none, null when the path selects nothing.
Value firsttext(const Tree& tree, ElementId from, std::string_view path);

/// The value of an attribute, or nothing.
std::optional<std::string_view> attribute(const Tree& tree, ElementId id, std::string_view name);

/// The same with the name looked up once (Tree::lookup), for a step repeated on many elements.
std::optional<std::string_view> attribute(const Tree& tree, ElementId id, NameId name);

/// The value of an attribute that the step needs: its absence throws Failure naming the
/// element and the attribute.
std::string_view needattribute(const Tree& tree, ElementId id, std::string_view name);

}  // namespace corvane

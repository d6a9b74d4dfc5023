/*
 * Answers path queries over a Tree built elsewhere. A path string is first resolved into at most
 * sixteen NameIds, with "." dropped and "*" becoming ANYNAME. findall advances a whole selection
 * one step at a time, while findfirst walks depth first and stops at its first complete match. The
 * text and attribute helpers only read slices of the tree's strings.
 */
#include "acquire/xmlpath.h"

#include "base/ending.h"

namespace corvane {

namespace {

// The steps of a path, resolved to names of the tree. "." stays where it is.
struct Steps {
  static constexpr int MAX = 16;
  NameId ids[MAX];
  int count = 0;
  bool possible = true;  // false when a step names no element of the tree
};

Steps resolve(const Tree& tree, std::string_view path) {
  Steps steps;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step == ".") continue;
    // Only named and "*" steps count toward the sixteen; "." steps never do.
    if (steps.count == Steps::MAX) throw Failure("element path too long: " + std::string(path));
    NameId id = step == "*" ? ANYNAME : tree.lookup(step);
    // A name the tree never interned can match nothing, so callers return empty at once instead of
    // walking.
    if (id == NONAME) steps.possible = false;
    steps.ids[steps.count++] = id;
  }
  return steps;
}

// The first of `id` and its later siblings that bears `name`.
ElementId nextmatch(const Tree& tree, ElementId id, NameId name) {
  // ANYNAME matches at once, so a "*" step yields every sibling in turn.
  while (id != NOELEMENT && name != ANYNAME && tree.elements[id].name != name)
    id = tree.elements[id].nextsibling;
  return id;
}

}  // namespace

Children children(const Tree& tree, ElementId parent, std::string_view name) {
  NameId want = name == "*" ? ANYNAME : tree.lookup(name);
  // An unknown name starts the range at NOELEMENT, so it is empty; skip then moves to the first
  // child that bears the name.
  Children::iterator first{&tree, want == NONAME ? NOELEMENT : tree.elements[parent].firstchild,
                           want};
  first.skip();
  return Children{first};
}

std::vector<ElementId> findall(const Tree& tree, ElementId from, std::string_view path) {
  Steps steps = resolve(tree, path);
  std::vector<ElementId> current{from}, next;
  if (!steps.possible) return {};
  // A path with no steps, such as "." or "", leaves the selection as `from` itself.
  for (int i = 0; i < steps.count && !current.empty(); ++i) {
    next.clear();
    // Parents are kept in document order and each one's matches follow in sibling order, so every
    // selection stays in document order.
    for (ElementId parent : current)
      for (ElementId c = nextmatch(tree, tree.elements[parent].firstchild, steps.ids[i]);
           c != NOELEMENT; c = nextmatch(tree, tree.elements[c].nextsibling, steps.ids[i]))
        next.push_back(c);
    current.swap(next);
  }
  return current;
}

ElementId findfirst(const Tree& tree, ElementId from, std::string_view path) {
  Steps steps = resolve(tree, path);
  if (!steps.possible) return NOELEMENT;
  if (steps.count == 0) return from;
  // Depth first over the steps, backtracking to the next sibling when a branch dies out:
  // the first complete match is the first element of the whole selection.
  ElementId at[Steps::MAX];
  int depth = 0;
  at[0] = nextmatch(tree, tree.elements[from].firstchild, steps.ids[0]);
  // For "a/b" under children a1 (no b) and a2 (holding b1): at[1] finds nothing under a1, depth
  // falls back to 0, at[0] moves to a2, then at[1] becomes b1 and is returned.
  while (depth >= 0) {
    if (at[depth] == NOELEMENT) {
      if (--depth >= 0)
        at[depth] = nextmatch(tree, tree.elements[at[depth]].nextsibling, steps.ids[depth]);
      continue;
    }
    if (depth == steps.count - 1) return at[depth];
    at[depth + 1] = nextmatch(tree, tree.elements[at[depth]].firstchild, steps.ids[depth + 1]);
    ++depth;
  }
  return NOELEMENT;
}

Value owntext(const Tree& tree, ElementId id) {
  // Unlike firsttext, an element without text gives null here, not the empty text.
  return tree.hastext(id) ? Value(tree.text(id)) : Value();
}

Value firsttext(const Tree& tree, ElementId from, std::string_view path) {
  ElementId id = findfirst(tree, from, path);
  return id == NOELEMENT ? Value() : Value(tree.text(id));
}

std::optional<std::string_view> attribute(const Tree& tree, ElementId id, std::string_view name) {
  return attribute(tree, id, tree.lookup(name));
}

std::optional<std::string_view> attribute(const Tree& tree, ElementId id, NameId name) {
  if (name == NONAME) return std::nullopt;
  const Element& e = tree.elements[id];
  // A linear scan of the element's own attribute range; the first in start-tag order wins.
  for (uint32_t i = e.firstattribute; i < e.firstattribute + e.attributecount; ++i)
    if (tree.attributes[i].name == name) return tree.piece(tree.attributes[i].value);
  return std::nullopt;
}

std::string_view needattribute(const Tree& tree, ElementId id, std::string_view name) {
  if (auto value = attribute(tree, id, name)) return *value;
  throw Failure("XML element <" + std::string(tree.name(id)) + "> has no attribute \"" +
                std::string(name) + "\"");
}


}  // namespace corvane

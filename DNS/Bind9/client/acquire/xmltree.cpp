#include "acquire/xmltree.h"

#include <algorithm>
#include <cstring>

#include "acquire/xmlparser.h"
#include "base/ending.h"

namespace corvane {

namespace {

// The tree may take this many bytes per byte of the document, plus a fixed allowance. A flat
// run of empty elements comes to about seven; only entities declared in the document can
// push past it, and expanding them without end is the memory exhaustion this stops.
constexpr size_t TREEGROWTH = 8;
constexpr size_t TREEALLOWANCE = size_t{64} << 20;

// Attribute values repeat: every zone names the same counters. A value of up to
// MAXSHAREDBYTES that was seen before is kept once and shared; the first MAXSHAREDVALUES
// distinct ones are remembered, which bounds the table whatever the document.
constexpr size_t MAXSHAREDBYTES = 32;
constexpr size_t MAXSHAREDVALUES = size_t{1} << 16;
constexpr size_t SHAREDINDEX = 768;  // the first index's room; it grows as values come

// The names index's first room; it grows as names come.
constexpr size_t NAMEINDEX = 96;

// The step of the kept paths that an element takes: none.
constexpr uint32_t NOSTEP = UINT32_MAX;

}  // namespace

NameId Tree::lookup(std::string_view name) const {
  if (!nameindex) return NONAME;
  uint32_t entry =
      nameindex.find(hashbytes(name), [&](uint32_t n) { return names[n] == name; }).entry;
  return entry == HashIndex::NOENTRY ? NONAME : entry;
}

struct TreeBuilder::State final : XmlHandler {
  struct Open {
    ElementId id;
    ElementId lastchild;
    bool anychild;   // a child came, kept or not: the own text is over
    bool onhandoff;  // the element and its ancestors are the first steps of the handoff's path
    uint32_t step;   // in `steps`
  };
  // Where the tree stood when the element being handed off began.
  struct Mark {
    size_t elements = 0, attributes = 0, strings = 0;
    ElementId previous = NOELEMENT;  // the parent's last child before it
  };
  // The paths kept, as a tree of steps; node 0 is the root. Empty: everything is kept.
  struct Step {
    NameId name;
    std::vector<uint32_t> next;
  };

  Tree tree;
  const std::vector<std::string> keep;
  const Handoff handoff;
  XmlParser parser{*this};
  size_t budget = TREEALLOWANCE;
  std::vector<Open> open;
  uint32_t textstart = 0;  // where the innermost open element's own text began in strings
  std::string scratch;
  std::vector<Slice> shared;           // the values kept once
  HashIndex sharedindex{SHAREDINDEX};  // `shared` by their hash
  std::vector<Step> steps;
  size_t skipping = 0;                 // the depth within an element that is not kept
  std::vector<NameId> handoffpath;     // empty: nothing is handed off
  bool handing = false;                // inside an element that will be handed off
  Mark mark;
  std::vector<ElementId> chain;

  State(Handoff h, std::vector<std::string> k) : keep(std::move(k)), handoff(std::move(h)) {
    tree.nameindex = HashIndex(NAMEINDEX);
  }

  NameId intern(const char* raw) { return internname(qualified(raw, scratch)); }

  // The NameId of a name, or NONAME, without adding it: what is not kept must not fill the
  // names table with words of its own.
  NameId known(const char* raw) { return tree.lookup(qualified(raw, scratch)); }

  NameId internname(std::string_view name) {
    HashIndex::Entry found = tree.nameindex.findoradd(
        hashbytes(name), tree.names.size(), [&](uint32_t n) { return tree.names[n] == name; },
        [&](uint32_t n) { return hashbytes(tree.names[n]); });
    if (found.added) tree.names.emplace_back(name);
    return found.entry;
  }

  void checkbudget() const {
    size_t used = tree.elements.size() * sizeof(Element) +
                  tree.attributes.size() * sizeof(Attribute) + tree.strings.size();
    if (used > budget)
      throw Failure("the XML document expands to more than " + std::to_string(budget >> 20) +
                    " MiB of elements and texts (entities declared in it?)");
  }

  void append(std::string_view piece) {
    // Offsets are 32 bits and NOTEXT is the largest; the budget keeps far below either.
    if (tree.strings.size() + piece.size() >= NOTEXT) throw Failure("the XML document's texts exceed 4 GiB");
    tree.strings.append(piece);
    checkbudget();
  }

  Slice appended(std::string_view piece) {
    auto offset = static_cast<uint32_t>(tree.strings.size());
    append(piece);
    return Slice{offset, static_cast<uint32_t>(piece.size())};
  }

  Slice storevalue(const char* s) {
    std::string_view value(s);
    // What is handed off goes again with its texts: a value shared from there would dangle.
    if (value.size() > MAXSHAREDBYTES || handing) return appended(value);
    uint64_t hash = hashbytes(value);
    auto same = [&](uint32_t v) { return tree.piece(shared[v]) == value; };
    if (shared.size() == MAXSHAREDVALUES) {
      uint32_t found = sharedindex.find(hash, same).entry;
      return found != HashIndex::NOENTRY ? shared[found] : appended(value);
    }
    HashIndex::Entry found = sharedindex.findoradd(
        hash, shared.size(), same, [&](uint32_t v) { return hashbytes(tree.piece(shared[v])); });
    if (!found.added) return shared[found.entry];
    shared.push_back(appended(value));
    return shared.back();
  }

  // The text ends at the first child's start tag or at the end tag; comments and processing
  // instructions before it were never reported, so it arrives whole.
  void closetext(ElementId id) {
    auto end = static_cast<uint32_t>(tree.strings.size());
    if (end > textstart) tree.elements[id].text = Slice{textstart, end - textstart};
  }

  // Whether the element that starts now, under the open ones, is on the handoff's path; at its
  // last step it is handed off.
  bool onhandoff(NameId name) const {
    size_t depth = open.size();
    if (depth >= handoffpath.size() || (depth > 0 && !open.back().onhandoff)) return false;
    return handoffpath[depth] == name;
  }

  // The step of the kept paths that an element named `name` takes under the innermost open
  // one; NOSTEP when it is not kept.
  uint32_t stepof(NameId name) const {
    if (steps.empty()) return 0;
    for (uint32_t k : steps[open.back().step].next)
      if (steps[k].name == name || steps[k].name == ANYNAME) return k;
    return NOSTEP;
  }

  void parsing(uint64_t bytes) override { budget = bytes * TREEGROWTH + TREEALLOWANCE; }

  void start(const char* name, const char** attributes) override {
    if (skipping > 0) {
      ++skipping;
      return;
    }
    if (!open.empty() && !open.back().anychild) closetext(open.back().id);
    uint32_t step = 0;
    if (!open.empty() && !steps.empty()) {
      step = stepof(known(name));
      if (step == NOSTEP) {
        open.back().anychild = true;
        skipping = 1;
        return;
      }
    }
    if (tree.elements.size() >= NOELEMENT) throw Failure("the XML document has too many elements");
    auto id = static_cast<ElementId>(tree.elements.size());
    Element e;
    e.name = intern(name);
    bool path = onhandoff(e.name);
    if (path && open.size() + 1 == handoffpath.size()) {
      mark = Mark{tree.elements.size(), tree.attributes.size(), tree.strings.size(),
                  open.back().lastchild};
      handing = true;
    }
    e.firstattribute = static_cast<uint32_t>(tree.attributes.size());
    for (const char** a = attributes; *a; a += 2) {
      NameId an = intern(a[0]);
      tree.attributes.push_back(Attribute{an, storevalue(a[1])});
    }
    e.attributecount = static_cast<uint32_t>(tree.attributes.size()) - e.firstattribute;
    tree.elements.push_back(e);
    if (!open.empty()) {
      Open& parent = open.back();
      if (parent.lastchild == NOELEMENT)
        tree.elements[parent.id].firstchild = id;
      else
        tree.elements[parent.lastchild].nextsibling = id;
      parent.lastchild = id;
      parent.anychild = true;
    }
    open.push_back(Open{id, NOELEMENT, false, path, step});
    textstart = static_cast<uint32_t>(tree.strings.size());
    if (open.size() == 1) {
      compilekeep();
      armhandoff();
    }
    checkbudget();
  }

  // The kept paths as steps of names, interned once the root is there.
  void compilekeep() {
    if (keep.empty()) return;
    steps.push_back(Step{tree.elements[0].name, {}});
    for (const std::string& path : keep) {
      uint32_t at = 0;
      for (size_t from = 0; from <= path.size();) {
        size_t slash = std::min(path.find('/', from), path.size());
        std::string_view word = std::string_view(path).substr(from, slash - from);
        NameId name = word == "*" ? ANYNAME : internname(word);
        uint32_t next = NOSTEP;
        for (uint32_t k : steps[at].next)
          if (steps[k].name == name) next = k;
        if (next == NOSTEP) {
          next = static_cast<uint32_t>(steps.size());
          steps.push_back(Step{name, {}});
          steps[at].next.push_back(next);
        }
        at = next;
        from = slash + 1;
      }
    }
  }

  void armhandoff() {
    if (handoff.path.empty() || !handoff.arm || !handoff.take) return;
    if (tree.name(0) != handoff.path[0] || !handoff.arm(tree, 0)) return;
    for (const std::string& step : handoff.path) handoffpath.push_back(internname(step));
    open.back().onhandoff = true;
  }

  void end() override {
    if (skipping > 0) {
      --skipping;
      return;
    }
    if (!open.back().anychild) closetext(open.back().id);
    if (handing && open.size() == handoffpath.size()) handon();
    open.pop_back();
  }

  // Hands the element that ends now on, then drops it: the arena goes back to where it began,
  // and its parent to the children it had before.
  void handon() {
    chain.clear();
    for (const Open& o : open) chain.push_back(o.id);
    handoff.take(tree, chain);
    handing = false;
    tree.elements.resize(mark.elements);
    tree.attributes.resize(mark.attributes);
    tree.strings.resize(mark.strings);
    Open& parent = open[open.size() - 2];
    parent.lastchild = mark.previous;
    if (mark.previous == NOELEMENT)
      tree.elements[parent.id].firstchild = NOELEMENT;
    else
      tree.elements[mark.previous].nextsibling = NOELEMENT;
  }

  void text(std::string_view piece) override {
    // Character data after an element's first child belongs to no text the tree keeps.
    if (skipping == 0 && !open.empty() && !open.back().anychild) append(piece);
  }
};

TreeBuilder::TreeBuilder(Handoff handoff, std::vector<std::string> keep)
    : state_(std::make_unique<State>(std::move(handoff), std::move(keep))) {}

TreeBuilder::~TreeBuilder() = default;

void TreeBuilder::feed(std::string_view bytes) { state_->parser.feed(bytes); }

Tree TreeBuilder::finish() {
  state_->parser.finish();
  return std::move(state_->tree);
}

}  // namespace corvane

// Schema version 2: records of a <name> and a <counter> element under "./bind/statistics".
#include <string>

#include "acquire/passes.h"
#include "base/ending.h"
#include "store/sections.h"

namespace corvane {

namespace {

// A key read from a child element's text: a record without a name element has the null key.
Key keyof(Value text) {
  if (auto* t = std::get_if<std::string>(&text.v)) return Key(std::move(*t));
  return Key::none();
}

bool isdefaultview(const Tree& tree, ElementId view) {
  Value name = firsttext(tree, view, "./name");
  return name.text() && *name.text() == "_default";
}

// One record: the first text of its "./counter" under the first text of its "./name".
void storerecord(const Tree& tree, ElementId record, Map& into) {
  into.set(keyof(firsttext(tree, record, "./name")), firsttext(tree, record, "./counter"));
}

void storerecords(const Tree& tree, ElementId root, std::string_view path, Map& into) {
  for (ElementId record : findall(tree, root, path)) storerecord(tree, record, into);
}

// The zones of the default view that carry counters, each counter element by its own name.
void defaultzones(const Tree& tree, ElementId root, Map& into) {
  ZoneCount count;
  for (ElementId view : findall(tree, root, "./bind/statistics/views/view")) {
    if (!isdefaultview(tree, view)) continue;
    for (ElementId zone : findall(tree, view, "./zones/zone")) {
      Children groups = children(tree, zone, "counters");
      if (groups.empty()) continue;
      // Sized once: the zones' counters are most of what a large server's document holds.
      size_t size = 0;
      for (ElementId group : groups) size += children(tree, group, "*").count();
      Map counters;
      counters.reserve(size);
      for (ElementId group : groups)
        for (ElementId counter : children(tree, group, "*"))
          counters.set(Key(tree.name(counter)), owntext(tree, counter));
      Key name = keyof(firsttext(tree, zone, "./name"));
      count.add(name.text);
      into.set(std::move(name), Value(std::move(counters)));
    }
  }
}

// The state of each zone of the default view, with counters or without: a schema 2 server
// writes the serial at most.
void defaultstates(const Tree& tree, ElementId root, Map& into) {
  ZoneCount count;
  for (ElementId view : findall(tree, root, "./bind/statistics/views/view")) {
    if (!isdefaultview(tree, view)) continue;
    for (ElementId zone : findall(tree, view, "./zones/zone")) {
      Value state = zonestate(tree, zone, count);
      if (state.isnull()) continue;
      into.set(keyof(firsttext(tree, zone, "./name")), std::move(state));
    }
  }
}

void defaultview(const Tree& tree, ElementId root, std::string_view path, Map& into) {
  for (ElementId view : findall(tree, root, "./bind/statistics/views/view"))
    if (isdefaultview(tree, view)) storerecords(tree, view, "./" + std::string(path), into);
}

void resolvercache(const Tree& tree, ElementId root, Map& into) {
  for (ElementId resolver : findall(tree, root, "./bind/statistics/views/view/cache")) {
    if (needattribute(tree, resolver, "name") != "localhost_resolver") continue;
    storerecords(tree, resolver, "./rrset", into);
  }
}

}  // namespace

// Row by row, each pass to its end: where two store the same name in the same section, the
// later pass wins, and the first store fixes the position.
void extractversion2(const Tree& tree, ElementId root, Document& doc) {
  for (const SectionRow& row : SECTIONROWS) {
    Map& into = fillsection(doc, row);
    switch (row.version2) {
      case Where2::RECORDS:
        storerecords(tree, root, "./bind/statistics/" + std::string(row.path2), into);
        break;
      case Where2::DEFAULTVIEW: defaultview(tree, root, row.path2, into); break;
      case Where2::RESOLVERCACHE: resolvercache(tree, root, into); break;
      case Where2::ZONES: defaultzones(tree, root, into); break;
      case Where2::MEMORY: memorysummary(tree, root, "./bind/statistics/memory/summary/*", into); break;
      case Where2::ZONESTATE: defaultstates(tree, root, into); break;
    }
  }
}

}  // namespace corvane

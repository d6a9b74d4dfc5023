// Schema version 3: counters grouped by a `type` attribute, named by a `name` attribute.
#include <algorithm>

#include "acquire/passes.h"
#include "base/ending.h"
#include "store/packed.h"
#include "store/sections.h"

namespace corvane {

namespace {

// Every "./counter" of a counters element, its text (or null) under its `name` attribute.
void storecounters(const Tree& tree, ElementId counters, Map& into) {
  NameId name = tree.lookup("name");
  for (ElementId counter : children(tree, counters, "counter")) {
    auto key = attribute(tree, counter, name);
    into.set(Key(key ? *key : needattribute(tree, counter, "name")), owntext(tree, counter));
  }
}

// The section whose row keeps the counters of `type` at `where`; none when no row does.
Map* sectionof(Document& doc, Where3 where, std::string_view type) {
  for (const SectionRow& row : SECTIONROWS)
    for (const Source3& source : row.version3)
      if (source.where == where && source.type == type) return &section(doc, row.name);
  return nullptr;
}

// The counters elements below `from` at `path`, each into the section of its type.
void countergroups(const Tree& tree, ElementId from, std::string_view path, Where3 where,
                   Document& doc) {
  for (ElementId counters : findall(tree, from, path)) {
    Map* into = sectionof(doc, where, needattribute(tree, counters, "type"));
    if (into) storecounters(tree, counters, *into);
  }
}

// Every server publishes the built-in CHAOS view "_bind" after "_default". Its resolver and
// cache counters are those of an idle resolver, nearly all zero; were it read like the other
// views, the later view winning, they would stand in for the real resolver's figures.
constexpr std::string_view BUILTINVIEW = "_bind";

void viewcounters(const Tree& tree, ElementId root, Document& doc) {
  for (ElementId view : findall(tree, root, "./views/view")) {
    if (attribute(tree, view, "name") == BUILTINVIEW) continue;
    countergroups(tree, view, "./counters", Where3::VIEWCOUNTERS, doc);
  }
}

void cacherrsets(const Tree& tree, ElementId root, Map& cache) {
  for (ElementId defaultcache : findall(tree, root, "./views/view/cache")) {
    if (needattribute(tree, defaultcache, "name") != "_default") continue;
    for (ElementId rrset : findall(tree, defaultcache, "./rrset")) {
      ElementId nameelement = findfirst(tree, rrset, "./name");
      if (nameelement == NOELEMENT)
        throw Failure("XML element <rrset> of the _default cache has no <name> element");
      std::string name(tree.text(nameelement));
      Value count = firsttext(tree, rrset, "./counter");
      // A negative-cache entry is named "!TYPE"; its count is kept under that name and again
      // with every "!" made "_".
      if (!name.empty() && name[0] == '!') {
        std::string plain = name;
        std::replace(plain.begin(), plain.end(), '!', '_');
        cache.set(Key(std::move(name)), count);
        cache.set(Key(std::move(plain)), std::move(count));
      } else {
        cache.set(Key(std::move(name)), std::move(count));
      }
    }
  }
}

// Taken whole: a copy would hold the zones twice at the fetch's peak.
void takezones(Map& into, Map& streamed) {
  if (into.empty())
    into = std::move(streamed);
  else
    for (const Member& zone : streamed.members()) into.set(zone.key, zone.value);
  streamed = Map();
}

// The zones were read as they came; the views are still in the tree, and one without a name
// fails here as it does in the other passes.
void zones(const Tree& tree, ElementId root, Map& into, StreamedZones& streamed) {
  for (ElementId view : findall(tree, root, "./views/view")) needattribute(tree, view, "name");
  takezones(into, streamed.zones);
}

bool zonegroup(std::string_view type) { return type == "rcode" || type == "qtype"; }

// The counters a zone's map will hold at most, so that it is allocated once. Only counts:
// a missing attribute fails later, in the order the stores meet it.
size_t countersofzone(const Tree& tree, ElementId zone) {
  size_t count = 0;
  for (ElementId group : children(tree, zone, "counters")) {
    auto type = attribute(tree, group, "type");
    if (type && zonegroup(*type)) count += children(tree, group, "counter").count();
  }
  return count;
}

// A zone's map: the counters of its groups of the zone types, in document order.
Map zonemap(const Tree& tree, ElementId zone) {
  Map counters;
  counters.reserve(countersofzone(tree, zone));
  for (ElementId group : children(tree, zone, "counters"))
    if (zonegroup(needattribute(tree, group, "type"))) storecounters(tree, group, counters);
  return counters;
}

bool version3(const Tree& tree, ElementId root) {
  auto version = attribute(tree, root, "version");
  return version && version->size() >= 2 && (*version)[0] == '3' && (*version)[1] == '.';
}

// The passes, by the place they read, in the order they run.
constexpr Where3 PASSES[] = {Where3::SERVERCOUNTERS, Where3::VIEWCOUNTERS, Where3::CACHERRSETS,
                             Where3::ZONES, Where3::MEMORY, Where3::ZONESTATE};

}  // namespace

// Each pass runs to its end: where two store the same name in the same section, the later
// pass wins, and the first store fixes the position.
void extractversion3(const Tree& tree, ElementId root, Document& doc, StreamedZones& streamed) {
  for (Where3 where : PASSES) {
    if (where == Where3::SERVERCOUNTERS)
      countergroups(tree, root, "./server/counters", where, doc);
    if (where == Where3::VIEWCOUNTERS) viewcounters(tree, root, doc);
    for (const SectionRow& row : SECTIONROWS) {
      bool read = std::any_of(row.version3.begin(), row.version3.end(),
                              [&](const Source3& s) { return s.where == where; });
      if (!read) continue;
      Map& into = fillsection(doc, row);
      if (where == Where3::CACHERRSETS) cacherrsets(tree, root, into);
      if (where == Where3::ZONES) zones(tree, root, into, streamed);
      if (where == Where3::MEMORY) memorysummary(tree, root, "./memory/summary/*", into);
      if (where == Where3::ZONESTATE) takezones(into, streamed.states);
    }
  }
}

Handoff zonehandoff(StreamedZones& into) {
  Handoff handoff;
  handoff.path = {"statistics", "views", "view", "zones", "zone"};
  handoff.arm = [](const Tree& tree, ElementId root) { return version3(tree, root); };
  handoff.take = [&into](const Tree& tree, const std::vector<ElementId>& chain) {
    ElementId view = chain[2], zone = chain[4];
    if (attribute(tree, view, "name") != "_default") return;
    // The counters first, so that a zone without a name and a counter without one fail in
    // the order the document shows them. Packed: the maps of a large server's zones would
    // take twice the document's size.
    Value counters = packed(zonemap(tree, zone));
    std::string_view name = needattribute(tree, zone, "name");
    // Past a bound the parse ends at once: the rest of the document is not even read.
    into.count.add(name);
    // The state stands before the counters, and for every zone the server lists, with
    // counters or without.
    Value state = zonestate(tree, zone, into.count);
    into.zones.set(Key(name), std::move(counters));
    if (!state.isnull()) into.states.set(Key(name), std::move(state));
  };
  return handoff;
}

}  // namespace corvane

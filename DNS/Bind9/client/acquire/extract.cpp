/*
 * Turns a DNS server's statistics XML body into a document in one streamed parse. keptpaths tells
 * the TreeBuilder which element paths to keep, taken from every section row's schema 3 sources and
 * schema 2 place. Extraction::feed passes bytes to that builder, and finish detects the schema
 * version and runs the version 2 or version 3 passes over the kept tree. During the parse the zone
 * handoff fills the State's StreamedZones, which extractversion3 takes later, so every feed must
 * come before finish, and version() is 0 until finish. ZoneCount throws Failure once zones, name
 * bytes or state bytes pass their bounds.
 */
#include "acquire/extract.h"

#include <array>
#include <iterator>

#include "acquire/passes.h"
#include "acquire/schema.h"
#include "base/bounds.h"
#include "base/ending.h"
#include "store/jsonwrite.h"
#include "store/sections.h"

namespace corvane {

namespace {

constexpr std::string_view STATISTICS2 = "bind/statistics/";

// Appends the paths one schema 2 row reads, all under bind/statistics/. A record place keeps two
// paths, for its name and its counter: a RECORDS row whose path2 is p keeps bind/statistics/p/name
// and bind/statistics/p/counter. Rows that pick the default view also keep the view's name, which
// isdefaultview reads.
void keep2(const SectionRow& row, std::vector<std::string>& paths) {
  auto records = [&](const std::string& at) {
    paths.push_back(at + "/name");
    paths.push_back(at + "/counter");
  };
  std::string views = std::string(STATISTICS2) + "views/view";
  switch (row.version2) {
    case Where2::RECORDS: records(std::string(STATISTICS2).append(row.path2)); break;
    case Where2::DEFAULTVIEW:
      paths.push_back(views + "/name");
      records(views + "/" + std::string(row.path2));
      break;
    case Where2::RESOLVERCACHE: records(views + "/cache/rrset"); break;
    case Where2::ZONES:
      paths.push_back(views + "/name");
      paths.push_back(views + "/zones/zone/name");
      paths.push_back(views + "/zones/zone/counters/*");
      break;
    case Where2::ZONESTATE:
      paths.push_back(views + "/name");
      paths.push_back(views + "/zones/zone/name");
      for (std::string_view field : ZONESTATEFIELDS)
        paths.push_back(views + "/zones/zone/" + std::string(field));
      break;
    case Where2::MEMORY: paths.push_back(std::string(STATISTICS2) + "memory/summary/*"); break;
  }
}

// Schema 3 paths carry no bind/statistics prefix, and zone names are attributes, so the ZONES
// place keeps only the counter children.
void keep3(const Source3& source, std::vector<std::string>& paths) {
  switch (source.where) {
    case Where3::NOWHERE: break;
    case Where3::SERVERCOUNTERS: paths.emplace_back("server/counters/counter"); break;
    case Where3::VIEWCOUNTERS: paths.emplace_back("views/view/counters/counter"); break;
    case Where3::CACHERRSETS:
      paths.emplace_back("views/view/cache/rrset/name");
      paths.emplace_back("views/view/cache/rrset/counter");
      break;
    case Where3::ZONES: paths.emplace_back("views/view/zones/zone/counters/*"); break;
    case Where3::MEMORY: paths.emplace_back("memory/summary/*"); break;
    case Where3::ZONESTATE:
      for (std::string_view field : ZONESTATEFIELDS)
        paths.push_back("views/view/zones/zone/" + std::string(field));
      break;
  }
}

}  // namespace

// Rows add overlapping paths, such as the views' name, more than once, and nothing here removes
// the repeats.
std::vector<std::string> keptpaths() {
  // Detection reads the version of bind/statistics under an `isc` root.
  std::vector<std::string> paths = {"bind/statistics"};
  for (const SectionRow& row : SECTIONROWS) {
    for (const Source3& source : row.version3) keep3(source, paths);
    keep2(row, paths);
  }
  return paths;
}

// Counts before checking, so the zone that takes a total past its bound is the one that throws:
// with a MAXZONES of 3, the fourth add fails.
void ZoneCount::add(std::string_view name) {
  ++zones;
  namebytes += name.size();
  if (zones > MAXZONES)
    throw Failure("the statistics list more than " + std::to_string(MAXZONES) + " zones");
  if (namebytes > MAXZONENAMEBYTES)
    throw Failure("the names of the zones in the statistics take more than " +
                  std::to_string(MAXZONENAMEBYTES >> 20) + " MiB");
}

void ZoneCount::addstate(size_t bytes) {
  statebytes += bytes;
  if (statebytes > MAXZONESTATEBYTES)
    throw Failure("the states of the zones in the statistics take more than " +
                  std::to_string(MAXZONESTATEBYTES >> 20) + " MiB");
}

// The first child carrying a field's name wins, and a later duplicate is ignored. A zone with no
// field at all gives the null Value, which callers skip.
Value zonestate(const Tree& tree, ElementId zone, ZoneCount& count) {
  // One walk over the zone's few children, not one search a field: a large server has a
  // million zones.
  constexpr size_t FIELDS = std::size(ZONESTATEFIELDS);
  std::array<ElementId, FIELDS> found;
  found.fill(NOELEMENT);
  for (ElementId child : children(tree, zone, "*")) {
    std::string_view name = tree.name(child);
    for (size_t f = 0; f < FIELDS; ++f)
      if (found[f] == NOELEMENT && name == ZONESTATEFIELDS[f]) found[f] = child;
  }
  // Written as the map's JSON form at once, as packed would write it: a map a zone, only to be
  // written, cost a large server's fetch a sixth of its time.
  std::string text;
  for (size_t f = 0; f < FIELDS; ++f) {
    if (found[f] == NOELEMENT) continue;
    std::string_view value = tree.text(found[f]);
    // Counted before it is written, so a text past the bound throws before it is copied into the
    // JSON.
    count.addstate(value.size());
    text += text.empty() ? "{\"" : ", \"";
    text += ZONESTATEFIELDS[f];
    text += "\": ";
    writetext(value, text);
  }
  if (text.empty()) return Value();
  text += '}';
  text.shrink_to_fit();
  return Value(RawJson{std::move(text)});
}

void memorysummary(const Tree& tree, ElementId root, std::string_view path, Map& into) {
  for (ElementId entry : findall(tree, root, path))
    into.set(Key(tree.name(entry)), owntext(tree, entry));
}

struct Extraction::State {
  StreamedZones zones;  // before the builder, whose handoff fills it
  TreeBuilder builder{zonehandoff(zones), keptpaths()};
  int version = 0;
};

Extraction::Extraction() : state_(std::make_unique<State>()) {}
Extraction::~Extraction() = default;

void Extraction::feed(std::string_view bytes) { state_->builder.feed(bytes); }

Document Extraction::finish() {
  Detected found = detectversion(state_->builder.finish());
  // Stored before the passes run, so version() reports the detected schema even when a pass
  // throws.
  state_->version = found.version;
  Document doc = newdocument();
  if (found.version == 2) extractversion2(found.tree, found.root, doc);
  if (found.version == 3) extractversion3(found.tree, found.root, doc, state_->zones);
  dropunfilled(doc);
  return doc;
}

int Extraction::version() const { return state_->version; }

}  // namespace corvane

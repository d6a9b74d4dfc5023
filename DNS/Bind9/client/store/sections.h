// The sections of the statistics document: one row each, naming the section, its action word
// and where each schema keeps its members. The document, the actions, the kept paths of a
// parse and the extractors' passes all come from these rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

/// Where a schema 3 document (root `statistics`) keeps a section's members.
enum class Where3 : uint8_t {
  NOWHERE,
  SERVERCOUNTERS,  ///< server/counters of the row's `type`: each counter under its `name`
  VIEWCOUNTERS,    ///< views/view/counters of `type`, of every view but the built-in one
  CACHERRSETS,     ///< views/view/cache named "_default": each rrset's counter under its name
  ZONES,           ///< views/view/zones/zone of the "_default" view: each zone's counters
  MEMORY,          ///< memory/summary/*: each element's text under its own name
  ZONESTATE,       ///< the same zones: each zone's ZONESTATEFIELDS, as far as it has them
};

/// Where a schema 2 document (root `isc`) keeps them, below bind/statistics.
enum class Where2 : uint8_t {
  RECORDS,        ///< the row's `path`: records of a <name> and a <counter>
  DEFAULTVIEW,    ///< the `path` records of views/view named "_default"
  RESOLVERCACHE,  ///< the rrset records of views/view/cache named "localhost_resolver"
  ZONES,          ///< views/view/zones/zone of the "_default" view, with counters
  MEMORY,         ///< memory/summary/*
  ZONESTATE,      ///< the same zones, with or without counters: their ZONESTATEFIELDS
};

/// The children of a zone element that tell its state, in the order a server writes them:
/// what the zone is, its SOA serial ("-" when not loaded), when it was loaded, and for a
/// secondary when it expires and when it is next refreshed. Times are UTC, as
/// YYYY-MM-DDTHH:MM:SSZ.
inline constexpr std::string_view ZONESTATEFIELDS[] = {"type", "serial", "loaded", "expires",
                                                       "refresh"};

struct Source3 {
  Where3 where = Where3::NOWHERE;
  std::string_view type;  // of the counters element, where `where` reads counters
};

struct SectionRow {
  std::string_view name;  // in the JSON form, and the action word that looks a counter up
  bool listed;            // the help text lists the action
  /// Read in this order, a later source winning for a name both hold.
  std::array<Source3, 2> version3;
  Where2 version2;
  std::string_view path2;  // of the records, where `version2` reads records
  /// A section that only some servers fill is in the document only when it holds members: a
  /// server that writes no such thing has the cache file it had before the section was known.
  bool whenfilled = false;
  /// Its members are zones: the index finds each, and the json answer leaves them out.
  bool byzone = false;
};

/// In the order of the JSON form.
inline constexpr std::array SECTIONROWS = {
    SectionRow{"zones", false, {{{Where3::ZONES, ""}}}, Where2::ZONES, "", false, true},
    SectionRow{"counter", true, {{{Where3::SERVERCOUNTERS, "nsstat"}}}, Where2::RECORDS,
               "server/nsstat"},
    SectionRow{"zonemaintenancecounter", true, {{{Where3::SERVERCOUNTERS, "zonestat"}}},
               Where2::RECORDS, "server/zonestat"},
    SectionRow{"resolvercounter", true, {{{Where3::VIEWCOUNTERS, "resstats"}}},
               Where2::DEFAULTVIEW, "resstat"},
    SectionRow{"socketcounter", true, {{{Where3::SERVERCOUNTERS, "sockstat"}}}, Where2::RECORDS,
               "server/sockstat"},
    SectionRow{"incounter", true, {{{Where3::SERVERCOUNTERS, "qtype"}}}, Where2::RECORDS,
               "server/queries-in/rdtype"},
    SectionRow{"outcounter", true, {{{Where3::VIEWCOUNTERS, "resqtype"}}}, Where2::RECORDS,
               "views/view/rdtype"},
    SectionRow{"cache", false, {{{Where3::VIEWCOUNTERS, "cachestats"}, {Where3::CACHERRSETS, ""}}},
               Where2::RESOLVERCACHE, ""},
    SectionRow{"memory", false, {{{Where3::MEMORY, ""}}}, Where2::MEMORY, ""},
    SectionRow{"zonestate", false, {{{Where3::ZONESTATE, ""}}}, Where2::ZONESTATE, "", true, true},
};

// A section kept only when filled comes after every other: it is added where the passes end,
// and the order of the JSON form is still the rows' order.
static_assert([] {
  bool filled = false;
  for (const SectionRow& row : SECTIONROWS) {
    if (filled && !row.whenfilled) return false;
    filled = filled || row.whenfilled;
  }
  return true;
}());

constexpr uint8_t rownamed(std::string_view name) {
  for (size_t i = 0; i < SECTIONROWS.size(); ++i)
    if (SECTIONROWS[i].name == name) return static_cast<uint8_t>(i);
  throw "no section of that name";  // at compile time: a name without a row does not build
}

/// The sections that code names, by their rows; the others are known by their rows alone.
enum class Section : uint8_t {
  ZONES = rownamed("zones"),
  CACHE = rownamed("cache"),
  MEMORY = rownamed("memory"),
  ZONESTATE = rownamed("zonestate"),
};

/// The rows whose members are zones, in the rows' order.
inline constexpr size_t BYZONEROWS = [] {
  size_t n = 0;
  for (const SectionRow& row : SECTIONROWS) n += row.byzone;
  return n;
}();

/// Which of the rows whose members are zones `name` names, counted in the rows' order; -1 for
/// any other name.
constexpr int byzoneof(std::string_view name) {
  int k = 0;
  for (const SectionRow& row : SECTIONROWS) {
    if (row.byzone && row.name == name) return k;
    k += row.byzone;
  }
  return -1;
}

constexpr std::string_view nameof(Section s) { return SECTIONROWS[static_cast<size_t>(s)].name; }

}  // namespace corvane

#include "store/cacheread.h"

#include <unistd.h>

#include "base/ending.h"
#include "base/fd.h"
#include "store/cacheindex.h"
#include "store/jsonread.h"
#include "store/jsonwrite.h"

namespace corvane {

namespace {

// How much of a member's value to build: what a Selection says, or, where the value is a map
// as the writer writes one, its own bytes, or the one member of it named `key`, found by a scan
// that checks what it passes and builds nothing else.
struct Build {
  enum Way : uint8_t { SELECTED, ASIS, ONE } way = SELECTED;
  std::string_view key;
};

// A map of `key` alone as readjson builds it with only that member selected: its last value,
// at its first place; none where `text` is no map as the writer writes one.
std::optional<Value> onemember(std::string_view text, std::string_view key) {
  std::optional<Value> found;
  bool written = writtenmembers(text, [&](const WrittenMember& m) {
    if (m.key == key) found = m.text ? Value(*m.text) : Value();
  });
  if (!written) return std::nullopt;
  Map one;
  if (found) one.set(Key(key), std::move(*found));
  return Value(std::move(one));
}

// The value of the member that `e` points at, read with readjson and built as `part` says once
// the bytes before it are found to name it as the index does; nothing otherwise. `build` may
// take a shorter way to the same value.
std::optional<Value> memberof(int cache, const IndexEntry& e, const Selection& part,
                              Build build = {}) {
  std::string expect;
  writetext(e.name, expect);
  expect += ": ";
  if (e.begin < expect.size()) return std::nullopt;
  std::string text;
  // The reader takes sixteen aligned bytes at a time: the room goes on past the NUL.
  text.reserve(expect.size() + (e.end - e.begin) + 16);
  text.resize(expect.size() + (e.end - e.begin));
  if (readat(cache, text.data(), text.size(), e.begin - expect.size()) !=
      static_cast<ssize_t>(text.size()))
    return std::nullopt;
  if (std::string_view(text).substr(0, expect.size()) != expect) return std::nullopt;
  std::string_view value = std::string_view(text).substr(expect.size());
  if (build.way == Build::ASIS && writtenmap(value)) return Value(RawJson{std::string(value)});
  if (build.way == Build::ONE)
    if (std::optional<Value> one = onemember(value, build.key)) return one;
  return readjson(value, part);
}

// {section: {key: value}}, as a read of the whole file for this member builds it; of a zone,
// only the counter that the need names, where it names one. The rest of the bytes read is
// checked, not built: a map of a zone's counters costs more than reading them.
std::optional<Reading> member(const CacheIndex& index, int cache, const Need& need) {
  std::optional<IndexEntry> e = index.section(need.section);
  if (!e) return std::nullopt;
  Reading reading;
  if (!e->present) return reading;
  std::optional<Value> value;
  if (byzoneof(need.section) >= 0) {
    std::optional<IndexEntry> zone = index.zone(need.section, need.key);
    if (!zone) return std::nullopt;
    Map zones;
    if (zone->present) {
      const MemberSelection counter[] = {{need.counter, &EVERYTHING}};
      const Selection one{false, counter, nullptr, false};
      // A zone asked whole is written whole: where the file holds it as the writer would,
      // its bytes are the answer's, and building its map would be most of a poll's work.
      const bool whole = need.counter.empty();
      Build build{Build::ONE, need.counter};
      if (whole) build.way = need.section == nameof(Section::ZONES) ? Build::ASIS : Build::SELECTED;
      std::optional<Value> counters = memberof(cache, *zone, whole ? EVERYTHING : one, build);
      if (!counters) return std::nullopt;
      zones.set(Key(need.key), std::move(*counters));
    }
    value = Value(std::move(zones));
  } else {
    const MemberSelection key[] = {{need.key, &EVERYTHING}};
    value = memberof(cache, *e, Selection{false, key, nullptr, false}, Build{Build::ONE, need.key});
    if (!value) return std::nullopt;
  }
  reading.doc.set(Key(need.section), std::move(*value));
  return reading;
}

// The zones section, left empty, and the names of the zones that hold counters.
std::optional<Reading> outline(const CacheIndex& index, const Need& need) {
  std::optional<IndexEntry> e = index.section(need.section);
  if (!e || need.section != nameof(Section::ZONES)) return std::nullopt;
  Reading reading;
  if (!e->present) return reading;
  std::optional<ZoneNames> names = index.countedzones();
  if (!names) return std::nullopt;
  reading.zones = std::move(*names);
  reading.doc.set(Key(need.section), Value(Map()));
  return reading;
}

// One section whole; of a section of zones, each zone with only the member that the need
// names, where it names one: a map of each of a large server's zones is most of the cost.
std::optional<Reading> whole(const CacheIndex& index, int cache, const Need& need) {
  std::optional<IndexEntry> e = index.section(need.section);
  if (!e) return std::nullopt;
  Reading reading;
  if (!e->present) return reading;
  const MemberSelection member[] = {{need.counter, &EVERYTHING}};
  const Selection one{false, member, nullptr, false};
  const Selection each{false, {}, &one, false};
  const bool some = byzoneof(need.section) >= 0 && !need.counter.empty();
  std::optional<Value> value = memberof(cache, *e, some ? each : EVERYTHING);
  if (!value) return std::nullopt;
  reading.doc.set(Key(need.section), std::move(*value));
  return reading;
}

// The text between the zones and the other sections of zones, between braces: every other
// section, the zones left empty before them.
std::optional<Reading> allbutzones(const CacheIndex& index, int cache, const Need& need) {
  const auto [tail, end] = index.tail();
  if (need.section != nameof(Section::ZONES) || tail == 0) return std::nullopt;
  std::string text = "{";
  text.resize(1 + (end - tail));
  if (readat(cache, text.data() + 1, text.size() - 1, tail) != static_cast<ssize_t>(text.size() - 1))
    return std::nullopt;
  text += '}';
  Value rest;
  try {
    rest = readjson(text);
  } catch (const Failure&) {
    return std::nullopt;
  }
  if (!rest.map()) return std::nullopt;
  Reading reading;
  reading.doc.set(Key(need.section), Value(Map()));
  for (const Member& m : rest.map()->members()) reading.doc.set(m.key, m.value);
  return reading;
}

}  // namespace

std::optional<Reading> readindexed(int index, int cache, const struct stat& st, const Need& need) {
  std::optional<CacheIndex> found = CacheIndex::open(index, st);
  if (!found) return std::nullopt;
  std::optional<Reading> reading;
  switch (need.shape) {
    case Need::NOTHING: reading = Reading{}; break;
    case Need::MEMBER: reading = member(*found, cache, need); break;
    case Need::OUTLINE: reading = outline(*found, need); break;
    case Need::SECTION: reading = whole(*found, cache, need); break;
    case Need::ALLBUT: reading = allbutzones(*found, cache, need); break;
  }
  if (reading) reading->fetchtook = found->fetchtook();
  return reading;
}

}  // namespace corvane

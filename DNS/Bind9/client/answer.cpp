#include "answer.h"

#include <fnmatch.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "actions.h"
#include "zonestate.h"

namespace corvane {

namespace {

// An empty option is no better than an absent one: the agent fills item keys by templates,
// and an unfilled one arrives as the empty text.
bool given(const std::optional<std::string>& option) { return option && !option->empty(); }

Ending answer(std::string line) {
  line += '\n';
  return Ending{EXIT_ANSWER, std::move(line), ""};
}

Ending missingargument() { return notsupported("Missing argument\n"); }

// Counter values go out exactly as the server wrote them; anything else a hand-made cache file
// may hold (a zone's map under the action `zones`, an array, a number) in its JSON form.
Ending printvalue(const Value& value) {
  if (value.isnull()) return answer("None");
  if (const std::string* text = value.text()) return answer(*text);
  return answer(writejson(value));
}

std::string zonesname() { return std::string(nameof(Section::ZONES)); }

Need nothing() { return Need{Need::NOTHING, "", "", ""}; }

constexpr std::string_view DISCOVERYHEAD = "{\"data\": [";

Need zonesoutline(const Args&) { return Need{Need::OUTLINE, zonesname(), "", ""}; }

// Whether discovery lists the zone `name` (the null key goes by the name the cache file gives
// it back under): every zone without -z, else those that the shell-style pattern matches.
bool listed(const Args& args, std::string_view name, bool null) {
  if (!given(args.z)) return true;
  return ::fnmatch(args.z->c_str(), null ? "null" : std::string(name).c_str(), 0) == 0;
}

constexpr std::string_view FIRSTZONE = "{\"{#ZONE}\": ", NEXTZONE = ", {\"{#ZONE}\": ",
                           DISCOVERYEND = "]}";

// One zone of a discovery answer: its name, then the members after it.
void discovered(std::string& out, std::string_view name, bool null) {
  out += out.size() == DISCOVERYHEAD.size() ? FIRSTZONE : NEXTZONE;
  if (null)
    out += "null";
  else
    writetext(name, out);
}

// Nearly every server's names are all plain, and nearly every discovery lists them all: the
// text is then laid out at once, each name copied as it is, a hundred instructions a zone
// fewer than through writetext. Nothing where a name is not plain or is the null key.
std::optional<std::string> plainlist(const ZoneNames& zones) {
  if (!zones.null.empty() || !plaintext(zones.bytes)) return std::nullopt;
  constexpr size_t AROUND = NEXTZONE.size() + 3;  // the quotes and the brace
  const size_t size = DISCOVERYHEAD.size() + zones.bytes.size() + zones.size() * AROUND -
                      (zones.size() ? NEXTZONE.size() - FIRSTZONE.size() : 0) +
                      DISCOVERYEND.size();
  std::string out;
  out.reserve(size + 1);  // and the line's end: growing the text would copy it all
  out.resize(size);
  char* at = out.data();
  auto put = [&at](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  put(DISCOVERYHEAD);
  for (size_t i = 0; i < zones.size(); ++i) {
    put(i == 0 ? FIRSTZONE : NEXTZONE);
    *at++ = '"';
    put(zones[i]);
    *at++ = '"';
    *at++ = '}';
  }
  put(DISCOVERYEND);
  return out;
}

// Written as it goes, not built as a value first: a large server lists ten thousand zones,
// each of which would become a map of its own only to be written, at a cost of milliseconds
// a poll.
Ending discoverzones(const Args& args, Reading& reading) {
  // A document without zones is at fault, not one of no zones.
  section(reading.doc, Section::ZONES);
  const ZoneNames& zones = reading.zones;
  if (!given(args.z))
    if (std::optional<std::string> all = plainlist(zones)) return answer(std::move(*all));
  std::string out(DISCOVERYHEAD);
  // 17 bytes stand around each name, and a byte more leaves room for a few escapes: growing
  // the text past its first room would copy it all.
  out.reserve(zones.bytes.size() + 18 * zones.size() + 16);
  for (size_t i = 0; i < zones.size(); ++i) {
    if (!listed(args, zones[i], zones.isnull(i))) continue;
    discovered(out, zones[i], zones.isnull(i));
    out += '}';
  }
  out += DISCOVERYEND;
  return answer(std::move(out));
}

// The zones' state: a server that writes none has no such section, and the answers take it
// as one of no zones. One of another shape is at fault.
const Map* zonestates(Document& doc) {
  return doc.find(Key(nameof(Section::ZONESTATE))) ? &section(doc, Section::ZONESTATE) : nullptr;
}

Need alltypes(const Args&) {
  return Need{Need::SECTION, std::string(nameof(Section::ZONESTATE)), "", "type"};
}

// Every zone with a state, and its type: the empty text for one whose server wrote none, so
// that a filter on the type sees a text for every zone.
Ending discoverzonestate(const Args& args, Reading& reading) {
  std::string out(DISCOVERYHEAD);
  if (const Map* states = zonestates(reading.doc)) {
    for (const Member& zone : states->members()) {
      if (!listed(args, zone.key.text, zone.key.null)) continue;
      const Map* state = zone.value.map();
      const Value* type = state ? state->find(Key("type")) : nullptr;
      discovered(out, zone.key.text, zone.key.null);
      out += ", \"{#ZONETYPE}\": ";
      writetext(type && type->text() ? std::string_view(*type->text()) : "", out);
      out += '}';
    }
  }
  out += DISCOVERYEND;
  return answer(std::move(out));
}

Need onezonestate(const Args& args) {
  return given(args.z) && given(args.c)
             ? Need{Need::MEMBER, std::string(nameof(Section::ZONESTATE)), *args.z, ""}
             : nothing();
}

Ending zonestate(const Args& args, Reading& reading, WallClock::time_point now) {
  if (!given(args.z) || !given(args.c)) return missingargument();
  const Map* states = zonestates(reading.doc);
  const Value* zone = states ? states->find(Key(*args.z)) : nullptr;
  const Map* state = zone ? zone->map() : nullptr;
  std::optional<std::string> text = state ? stateanswer(*state, *args.c, now) : std::nullopt;
  return text ? answer(std::move(*text)) : notsupported();
}

Need onezone(const Args& args) {
  return given(args.z) ? Need{Need::MEMBER, zonesname(), *args.z, ""} : nothing();
}

Need onezonecounter(const Args& args) {
  return given(args.z) && given(args.c) ? Need{Need::MEMBER, zonesname(), *args.z, *args.c}
                                        : nothing();
}

Ending zonecounter(const Args& args, Reading& reading) {
  if (!given(args.z) || !given(args.c)) return missingargument();
  const Value* zone = section(reading.doc, Section::ZONES).find(Key(*args.z));
  const Map* counters = zone ? zone->map() : nullptr;
  const Value* value = counters ? counters->find(Key(*args.c)) : nullptr;
  return value ? printvalue(*value) : notsupported();
}

Ending jsonzone(const Args& args, Reading& reading) {
  if (!given(args.z)) return missingargument();
  const Value* zone = section(reading.doc, Section::ZONES).find(Key(*args.z));
  return zone ? answer(writejson(*zone)) : notsupported();
}

Need allbutzones(const Args&) { return Need{Need::ALLBUT, zonesname(), "", ""}; }

Ending json(const Args&, Reading& reading) {
  // The answer leaves the zones out, but a document without them is at fault all the same.
  section(reading.doc, Section::ZONES);
  // Sections of zones grow with the server, the answer must not: the agent refuses 512 KiB.
  for (const SectionRow& row : SECTIONROWS)
    if (row.byzone) reading.doc.erase(Key(row.name));
  return answer(writejson(reading.doc));
}

Need onecounter(const Args& args) {
  return given(args.c) ? Need{Need::MEMBER, args.action.value_or(""), *args.c, ""} : nothing();
}

Ending sectionlookup(const Args& args, Reading& reading) {
  if (!given(args.c)) return missingargument();
  const Value* value = section(reading.doc, args.action.value_or("")).find(Key(*args.c));
  return value ? printvalue(*value) : notsupported();
}

// Most answers do not look at the clock.
template <Ending (*answers)(const Args&, Reading&)>
Ending timeless(const Args& args, Reading& reading, WallClock::time_point) {
  return answers(args, reading);
}

// How each kind of answer reads the document and answers from what it read.
struct Reader {
  Answer answer;
  Need (*reads)(const Args& args);
  Ending (*answers)(const Args& args, Reading& reading, WallClock::time_point now);
};

constexpr Reader READERS[] = {
    {Answer::DISCOVERZONES, zonesoutline, timeless<discoverzones>},
    {Answer::ZONECOUNTER, onezonecounter, timeless<zonecounter>},
    {Answer::JSONZONE, onezone, timeless<jsonzone>},
    {Answer::JSON, allbutzones, timeless<json>},
    {Answer::DISCOVERZONESTATE, alltypes, timeless<discoverzonestate>},
    {Answer::ZONESTATE, onezonestate, zonestate},
    {Answer::LOOKUP, onecounter, timeless<sectionlookup>},
};

const Reader& readerof(const Args& args) {
  Answer answer = answerof(args.action.value_or(""));
  for (const Reader& reader : READERS)
    if (reader.answer == answer) return reader;
  return READERS[std::size(READERS) - 1];
}

}  // namespace

Need readsof(const Args& args) { return readerof(args).reads(args); }

Ending answerquery(const Args& args, Reading& reading, WallClock::time_point now) {
  return readerof(args).answers(args, reading, now);
}

}  // namespace corvane

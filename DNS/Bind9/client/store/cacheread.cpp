#include "store/cacheread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomicfile.h"
#include "base/cachenames.h"
#include "base/ending.h"
#include "base/fd.h"
#include "base/mapped.h"
#include "base/sharedfile.h"
#include "base/port.h"
#include "store/cacheindex.h"
#include "store/packed.h"
#include "store/cachelock.h"

namespace corvane {

namespace {

std::string named(const std::string& path) { return "cache file " + path; }

// `what` is a view so that building the call cannot disturb errno before it is read.
[[noreturn]] void fail(const std::string& path, std::string_view what, int err = 0) {
  std::string message = named(path) + ": ";
  message += what;
  if (err) message += std::string(": ") + std::strerror(err);
  throw Failure(message);
}

// The selections that build what a Need names of a cache file read whole, and what an index of the
// file takes besides: every section, left empty but for the one that the need names, and in
// each section of zones every zone with its first member, which tells whether it holds any.
struct NeedSelections {
  Selection first{false, {}, &EVERYTHING, true};  // a zone: its first member
  Selection outline{false, {}, &first, false};     // the zones: each with its first member
  Selection empty;                                 // a section left empty
  std::array<MemberSelection, 1> keyselection;
  Selection member;                                // the section named: the one member
  std::array<MemberSelection, 1 + BYZONEROWS> topselections;
  Selection top;

  explicit NeedSelections(const Need& need) {
    const bool byzone = byzoneof(need.section) >= 0;
    keyselection = {MemberSelection{need.key, &EVERYTHING}};
    // The first selection naming a member decides: the need's own before the outlines.
    topselections[0] = MemberSelection{need.section, &member};
    size_t i = 1;
    for (const SectionRow& row : SECTIONROWS)
      if (row.byzone) topselections[i++] = MemberSelection{row.name, &outline};
    top = Selection{false, topselections, &empty, false};
    switch (need.shape) {
      case Need::NOTHING: topselections[0] = topselections[1]; break;
      case Need::MEMBER:
        // Of a section of zones, the one named whole; of another section, the one member alone.
        member = Selection{false, keyselection, byzone ? &first : nullptr, false};
        break;
      case Need::OUTLINE: topselections[0] = MemberSelection{need.section, &outline}; break;
      case Need::ALLBUT:
        topselections[0] = MemberSelection{need.section, byzone ? &outline : &empty};
        top.other = &EVERYTHING;
        break;
      case Need::SECTION: topselections[0] = MemberSelection{need.section, &EVERYTHING}; break;
    }
  }
  NeedSelections(const NeedSelections&) = delete;
  NeedSelections& operator=(const NeedSelections&) = delete;
};

}  // namespace

Reading readdocument(Document doc, const Need& need) {
  Reading reading;
  reading.doc = std::move(doc);
  // A section that is no map is for the answer to find fault with.
  Value* section = reading.doc.find(Key(need.section));
  Map* members = section ? section->map() : nullptr;
  if (!members) return reading;
  // The zones that a fetch keeps packed are made maps again where the answer reads them.
  if (need.shape == Need::OUTLINE) {
    reading.zones = countedzones(*members);
  } else if (need.shape == Need::MEMBER && byzoneof(need.section) >= 0) {
    if (Value* zone = members->find(Key(need.key))) unpack(*zone);
  } else if (need.shape == Need::SECTION && byzoneof(need.section) >= 0) {
    // Read from a file, they are maps already: only a fetch's own document holds them packed.
    const std::vector<Member>& all = members->members();
    if (std::any_of(all.begin(), all.end(), [](const Member& m) { return m.value.rawjson(); })) {
      std::vector<Key> zones;
      for (const Member& zone : all) zones.push_back(zone.key);
      for (const Key& zone : zones) unpack(*members->find(zone));
    }
  }
  return reading;
}

namespace {

// What `need` names of a JSON text, pulled or in memory.
template <class Text>
std::optional<Reading> readpart(const Text& text, const Need& need, Layout* layout) {
  NeedSelections plan(need);
  std::optional<Value> value = readjson(text, plan.top, layout);
  if (!value || !value->map()) return std::nullopt;
  return readdocument(std::move(*value->map()), need);
}

}  // namespace

std::optional<Reading> readtext(const Pull& pull, const Need& need, Layout* layout) {
  return readpart(pull, need, layout);
}

namespace {

std::string larger(const std::string& what) {
  return "larger than " + std::to_string(MAXCACHEBYTES >> 20) + " MiB" + what;
}

// Every byte of the file, bounded: the partial read goes through the same reader.
Pull bounded(const std::string& path, int fd, uint64_t& total) {
  return [&path, fd, &total](char* into, size_t room) -> size_t {
    ssize_t n = readat(fd, into, room, total);
    if (n < 0) fail(path, "cannot read it", errno);
    total += static_cast<size_t>(n);
    if (total > MAXCACHEBYTES) fail(path, larger(""));
    return static_cast<size_t>(n);
  };
}

// The whole file, read and checked, whatever the need, with where its parts stand. Only a
// file found at fault is read a second time, whole, for readjson to say what is wrong with it.
Reading readwhole(const std::string& path, int fd, const struct stat& st, const Need& need,
                  Layout& layout) {
  // Mapped, the file is read at several times the speed of a copy through a buffer.
  if (std::optional<Mapped> mapped = Mapped::map(fd, static_cast<size_t>(st.st_size)))
    if (std::optional<Reading> reading = readpart(mapped->text(), need, &layout)) return std::move(*reading);
  uint64_t total = 0;
  Pull pull = bounded(path, fd, total);
  layout = Layout();
  if (std::optional<Reading> reading = readtext(pull, need, &layout)) return std::move(*reading);
  total = 0;
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t have = 0;
  while (size_t n = pull(text.data() + have, text.size() - have)) {
    have += n;
    if (have == text.size()) text.resize(text.size() * 2);  // grown since fstat; pull bounds it
  }
  text.resize(have);
  Value value;
  try {
    value = readjson(text);
  } catch (const Failure& e) {
    fail(path, e.what());
  }
  if (!value.map()) fail(path, "does not hold a JSON object");
  layout = Layout();  // nothing is known of where the parts of this one stand
  return readdocument(std::move(*value.map()), need);
}

}  // namespace

Reading readcache(const std::string& path, const Need& need) {
  // Never through a link, and non-blocking: a FIFO or a device planted after the freshness
  // test must not hold the run.
  Fd file = openshared(path);
  if (!file) fail(path, "cannot open it", errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) fail(path, "cannot read its status", errno);
  if (const char* why = untrusted(st))
    fail(path, std::string(why) + " (uid " + std::to_string(st.st_uid) + ")");
  if (static_cast<uint64_t>(st.st_size) > MAXCACHEBYTES)
    fail(path, larger(" (" + std::to_string(st.st_size) + " bytes), more than any statistics document"));

  // Never through a link, never blocking on a FIFO; readindexed checks the rest.
  Fd index = openshared(indexpath(path));
  if (index)
    if (std::optional<Reading> part = readindexed(index.get(), file.get(), st, need)) return std::move(*part);
  // Read whole: the index is missing, stale or wrong, and is written again from what was read.
  Layout layout;
  Reading reading = readwhole(path, file.get(), st, need, layout);
  if (!layout.members.empty()) reading.unindexed = Reading::Unindexed{st, std::move(layout)};
  return reading;
}

// After a touch, a deletion of the index or another version's index.
void healindex(const std::string& path, const std::string& shared, const Reading& reading) {
  if (!reading.unindexed) return;
  const struct stat& st = reading.unindexed->st;
  struct stat old;
  if (::lstat(indexpath(path).c_str(), &old) == 0 && !mayreplace(old)) return;
  CacheLock held = lockcache(shared, SteadyClock::now());
  struct stat now;
  if (!held.held() || ::lstat(path.c_str(), &now) != 0 || !unchanged(now, st)) return;
  placeindex(path, st, reading.doc, reading.unindexed->layout, std::chrono::milliseconds{0});
}

}  // namespace corvane

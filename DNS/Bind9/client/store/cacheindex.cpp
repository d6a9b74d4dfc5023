#include "store/cacheindex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "base/atomicfile.h"
#include "base/bounds.h"
#include "base/cachenames.h"
#include "base/ending.h"
#include "base/fd.h"
#include "base/mapped.h"
#include "base/sharedfile.h"
#include "store/hashindex.h"
#include "store/sections.h"

namespace corvane {

namespace {

// The index is a header of FIELDS words, then an entry of ENTRYFIELDS words for each section
// and, for each section whose members are zones (the rows' order), for each of its zones sorted
// by name, then the names of the entries one after the other, then the names of the zones that
// hold counters: where each ends, and the names themselves. Words are 64 bits in the machine's
// own order: an index is read on the host that wrote it, and the ORDER word tells another's at
// once. A change of layout takes a new MAGIC.
enum Field {
  MAGIC, ORDER,
  // The cache file's status once in place. The change time is the kernel's alone to set: a
  // file rewritten by any means has another, whatever its size and modification time say.
  DEV, INO, SIZE, MTIME, MTIMENS, CTIME, CTIMENS,
  SECTIONCOUNT,
  ZONECOUNTS,  // one word for each section whose members are zones
  NAMEBYTES = ZONECOUNTS + BYZONEROWS,
  COUNTED, COUNTEDBYTES, COUNTEDCHECK,
  // Where the text between the zones, when they come first, and the sections of zones after
  // every other begins and ends (0: nowhere): between braces, the json answer's members.
  TAIL, TAILEND,
  TOOK,   // how long the fetch that wrote the cache file took, in milliseconds (0: unknown)
  CHECK,  // of the words before it
  FIELDS
};
enum EntryField { NAME, NAMELENGTH, BEGIN, END, ENTRYCHECK, ENTRYFIELDS };
static_assert(FIELDS == CacheIndex::HEADERWORDS);

constexpr uint64_t MAGICWORD = 0x0378656469766301ULL;  // "\x01cvidex\x03" read as a word
constexpr uint64_t ORDERWORD = 0x0102030405060708ULL;
constexpr size_t WORD = sizeof(uint64_t);
constexpr size_t HEADERSIZE = FIELDS * WORD;
constexpr size_t ENTRYSIZE = ENTRYFIELDS * WORD;
constexpr size_t INDEXCHUNK = 64 << 10;
// Room for the program's own sections, and for a hand-made file's few more.
constexpr uint64_t MAXSECTIONS = 64;
static_assert(SECTIONROWS.size() <= MAXSECTIONS);
// A zone takes an entry and its name in each section of zones, and a zone that holds counters
// its name once more and where it ends: the bounds on a document's zones keep every index
// within its own.
static_assert(HEADERSIZE + MAXSECTIONS * (ENTRYSIZE + 64) +
                  MAXZONES * (BYZONEROWS * ENTRYSIZE + sizeof(uint32_t)) +
                  (BYZONEROWS + 1) * MAXZONENAMEBYTES <=
              MAXINDEXBYTES);

// The checks guard against an index torn or damaged, not against a forger, who could as well
// rewrite the cache file itself.
uint64_t check(const void* bytes, size_t n) {
  return hashbytes(std::string_view(static_cast<const char*>(bytes), n));
}

// Of two pieces: each hashed, the first's hash folded into the second's.
uint64_t check(const void* a, size_t an, const void* b, size_t bn) {
  return hashing::mix(check(a, an) ^ hashing::ODD, check(b, bn));
}

uint64_t entrycheck(std::string_view name, uint64_t begin, uint64_t end) {
  uint64_t span[2] = {begin, end};
  return check(name.data(), name.size(), span, sizeof span);
}

void putword(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), WORD); }

uint64_t word(const char* at) {
  uint64_t v;
  std::memcpy(&v, at, WORD);
  return v;
}

// The member name under which the cache file gives a key back.
std::string_view filename(const Key& key) { return key.null ? "null" : std::string_view(key.text); }

// An entry of a list: where it reads back among its list's members, and which member it takes
// its name, span and value from. Numbers, not copies of the names and spans: a list holds a
// million zones at most, and eight bytes an entry instead of forty-eight keep the index from
// being the fetch's peak.
struct Named {
  uint32_t place;
  uint32_t from;
};

// The entries of one object of the document, and where their names and values stand.
struct List {
  const std::vector<Member>* members = nullptr;
  const std::vector<Layout::Span>* spans = nullptr;
  std::vector<Named> named;

  std::string_view name(const Named& n) const { return filename((*members)[n.from].key); }
  Layout::Span span(const Named& n) const { return (*spans)[n.from]; }
  const Value& value(const Named& n) const { return (*members)[n.from].value; }
};

List listof(const std::vector<Member>& members, const std::vector<Layout::Span>& spans) {
  List list{&members, &spans, {}};
  list.named.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i)
    list.named.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(i)});
  return list;
}

// A name that stands twice in one object (a null key and the text null) reads back as one
// member: at the first one's place, with the last one's value. Sorted and merged in place: a
// server's zones are a million entries at most, and a copy of them would be a fetch's peak.
void asread(List& list) {
  std::vector<Named>& all = list.named;
  std::sort(all.begin(), all.end(), [&list](const Named& a, const Named& b) {
    std::string_view an = list.name(a), bn = list.name(b);
    return an != bn ? an < bn : a.place < b.place;
  });
  size_t kept = 0;
  for (const Named& n : all) {
    if (kept > 0 && list.name(all[kept - 1]) == list.name(n))
      all[kept - 1].from = n.from;
    else
      all[kept++] = n;
  }
  all.resize(kept);
}

// What the index lists: the document's sections in their order, the zones of each section of
// zones sorted by name, and where the zones stand among the sections (null: nowhere).
struct Listed {
  List sections;
  std::array<List, BYZONEROWS> byzone;
  const Member* zonesmember = nullptr;
};

std::optional<Listed> collect(const Document& doc, const Layout& layout) {
  const std::vector<Member>& members = doc.members();
  if (layout.members.size() != members.size() || layout.inner.size() != members.size()) return {};
  if (members.size() > UINT32_MAX) return {};
  Listed listed;
  listed.sections = listof(members, layout.members);
  for (size_t i = 0; i < members.size(); ++i) {
    int k = members[i].key.null ? -1 : byzoneof(members[i].key.text);
    if (k < 0) continue;
    // Zones that are not a map are for the whole file to answer about.
    if (!members[i].value.map()) return {};
    if (k == byzoneof(nameof(Section::ZONES))) listed.zonesmember = &members[i];
    const std::vector<Member>& inner = members[i].value.map()->members();
    if (layout.inner[i].size() != inner.size() || inner.size() > UINT32_MAX) return {};
    listed.byzone[k] = listof(inner, layout.inner[i]);
  }
  asread(listed.sections);
  for (List& zones : listed.byzone) asread(zones);
  return listed;
}

// Where the json answer's members stand: after the zones when they come first, up to the
// sections of zones that follow every other; {0, 0} when they stand otherwise.
std::pair<uint64_t, uint64_t> tailof(const Document& doc, const Layout& layout,
                                     const Listed& listed) {
  const std::vector<Member>& members = doc.members();
  if (!listed.zonesmember || listed.zonesmember != &members.front()) return {0, 0};
  auto byzone = [](const Member& m) { return !m.key.null && byzoneof(m.key.text) >= 0; };
  size_t last = 0;  // of the members not of zones
  for (size_t i = 1; i < members.size(); ++i) {
    if (byzone(members[i])) continue;
    if (last != i - 1) return {0, 0};  // a section of zones amid the others
    last = i;
  }
  uint64_t zonesend = layout.members.front().end;
  if (last == 0) return {zonesend, zonesend};
  return {zonesend + 2, layout.members[last].end};
}

// The names of the zones that hold counters, in the document's order: where each ends, then
// the names.
struct Counted {
  size_t count = 0;
  std::string ends, names;
};

Counted countednames(const List& zones) {
  std::vector<Named> inorder;
  for (const Named& z : zones.named)
    if (holdscounters(zones.value(z))) inorder.push_back(z);
  std::sort(inorder.begin(), inorder.end(),
            [](const Named& a, const Named& b) { return a.place < b.place; });
  Counted counted;
  counted.count = inorder.size();
  counted.ends.reserve(inorder.size() * sizeof(uint32_t));
  for (const Named& z : inorder) {
    counted.names += zones.name(z);
    auto end = static_cast<uint32_t>(counted.names.size());
    counted.ends.append(reinterpret_cast<const char*>(&end), sizeof end);
  }
  return counted;
}

void header(uint64_t (&h)[FIELDS], const struct stat& st, const Listed& listed,
            size_t namebytes, const Counted& counted, std::pair<uint64_t, uint64_t> tail,
            std::chrono::milliseconds took) {
  h[MAGIC] = MAGICWORD;
  h[ORDER] = ORDERWORD;
  h[DEV] = st.st_dev;
  h[INO] = st.st_ino;
  h[SIZE] = static_cast<uint64_t>(st.st_size);
  h[MTIME] = static_cast<uint64_t>(st.st_mtim.tv_sec);
  h[MTIMENS] = static_cast<uint64_t>(st.st_mtim.tv_nsec);
  h[CTIME] = static_cast<uint64_t>(st.st_ctim.tv_sec);
  h[CTIMENS] = static_cast<uint64_t>(st.st_ctim.tv_nsec);
  h[SECTIONCOUNT] = listed.sections.named.size();
  for (size_t k = 0; k < BYZONEROWS; ++k) h[ZONECOUNTS + k] = listed.byzone[k].named.size();
  h[NAMEBYTES] = namebytes;
  h[COUNTED] = counted.count;
  h[COUNTEDBYTES] = counted.names.size();
  h[COUNTEDCHECK] = check(counted.ends.data(), counted.ends.size(), counted.names.data(),
                          counted.names.size());
  h[TAIL] = tail.first;
  h[TAILEND] = tail.second;
  h[TOOK] = static_cast<uint64_t>(std::max<int64_t>(took.count(), 0));
  h[CHECK] = check(h, CHECK * WORD);
}

void putentry(std::string& out, uint64_t nameat, std::string_view name, Layout::Span span) {
  putword(out, nameat);
  putword(out, name.size());
  putword(out, span.begin);
  putword(out, span.end);
  putword(out, entrycheck(name, span.begin, span.end));
}

}  // namespace

bool writeindex(const struct stat& st, const Document& doc, const Layout& layout,
                std::chrono::milliseconds took, const std::function<void(std::string_view)>& put) {
  std::optional<Listed> listed = collect(doc, layout);
  if (!listed) return false;
  Counted counted = countednames(listed->byzone[byzoneof(nameof(Section::ZONES))]);
  std::vector<const List*> lists = {&listed->sections};
  for (const List& zones : listed->byzone) lists.push_back(&zones);
  size_t namebytes = 0, entries = 0;
  for (const List* list : lists) {
    entries += list->named.size();
    for (const Named& n : list->named) namebytes += list->name(n).size();
  }
  size_t total = HEADERSIZE + entries * ENTRYSIZE + namebytes + counted.ends.size() +
                 counted.names.size();
  if (total > MAXINDEXBYTES || listed->sections.named.size() > MAXSECTIONS ||
      counted.names.size() > UINT32_MAX)
    return false;

  uint64_t h[FIELDS] = {};
  header(h, st, *listed, namebytes, counted, tailof(doc, layout, *listed), took);
  // Handed on in pieces: whole, the index of a large server's zones would be the fetch's peak.
  std::string out;
  out.reserve(INDEXCHUNK + ENTRYSIZE);
  auto drain = [&](bool all) {
    if (out.empty() || (!all && out.size() < INDEXCHUNK)) return;
    put(out);
    out.clear();
  };
  out.append(reinterpret_cast<const char*>(h), HEADERSIZE);
  uint64_t nameat = 0;
  for (const List* list : lists)
    for (const Named& n : list->named) {
      std::string_view name = list->name(n);
      putentry(out, nameat, name, list->span(n));
      nameat += name.size();
      drain(false);
    }
  for (const List* list : lists)
    for (const Named& n : list->named) {
      std::string_view name = list->name(n);
      out += name;
      drain(false);
    }
  drain(true);
  put(counted.ends);
  put(counted.names);
  return true;
}

namespace {

// The first bytes of an index are read at once: the whole of a small one, and of a large one
// the header and the section entries. A poll then costs a read or two, not one per entry. One
// page: each page more is memory the poll must have zeroed, and costs more than the reads of a
// search among the zones that it could spare.
constexpr size_t HEADREAD = 4 << 10;

bool readexactly(int fd, void* into, size_t n, uint64_t at) {
  return readat(fd, into, n, at) == static_cast<ssize_t>(n);
}

}  // namespace

std::optional<CacheIndex> CacheIndex::open(int fd, const struct stat& cache) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || untrusted(st, MAXINDEXBYTES)) return std::nullopt;
  auto size = static_cast<uint64_t>(st.st_size);
  if (size < HEADERSIZE) return std::nullopt;
  CacheIndex index;
  index.fd_ = fd;
  index.cachesize_ = static_cast<uint64_t>(cache.st_size);
  index.headsize_ = static_cast<size_t>(std::min<uint64_t>(size, HEADREAD));
  index.head_ = std::make_unique_for_overwrite<char[]>(index.headsize_);
  if (!readexactly(fd, index.head_.get(), index.headsize_, 0)) return std::nullopt;
  uint64_t* h = index.header_;
  std::memcpy(h, index.head_.get(), HEADERSIZE);
  if (h[MAGIC] != MAGICWORD || h[ORDER] != ORDERWORD || h[CHECK] != check(h, CHECK * WORD))
    return std::nullopt;
  if (h[DEV] != static_cast<uint64_t>(cache.st_dev) ||
      h[INO] != static_cast<uint64_t>(cache.st_ino) ||
      h[SIZE] != static_cast<uint64_t>(cache.st_size) ||
      h[MTIME] != static_cast<uint64_t>(cache.st_mtim.tv_sec) ||
      h[MTIMENS] != static_cast<uint64_t>(cache.st_mtim.tv_nsec) ||
      h[CTIME] != static_cast<uint64_t>(cache.st_ctim.tv_sec) ||
      h[CTIMENS] != static_cast<uint64_t>(cache.st_ctim.tv_nsec))
    return std::nullopt;
  // Every count is checked against the size before it is multiplied, so nothing wraps.
  uint64_t left = size - HEADERSIZE;
  if (h[SECTIONCOUNT] > MAXSECTIONS) return std::nullopt;
  left -= h[SECTIONCOUNT] * ENTRYSIZE;
  uint64_t entries = h[SECTIONCOUNT];
  for (size_t k = 0; k < BYZONEROWS; ++k) {
    if (h[ZONECOUNTS + k] > left / ENTRYSIZE) return std::nullopt;
    left -= h[ZONECOUNTS + k] * ENTRYSIZE;
    entries += h[ZONECOUNTS + k];
  }
  if (h[NAMEBYTES] > left) return std::nullopt;
  left -= h[NAMEBYTES];
  if (h[COUNTED] > left / sizeof(uint32_t)) return std::nullopt;
  left -= h[COUNTED] * sizeof(uint32_t);
  if (h[COUNTEDBYTES] != left || h[TAIL] > h[TAILEND] || h[TAILEND] > index.cachesize_)
    return std::nullopt;
  index.names_ = HEADERSIZE + entries * ENTRYSIZE;
  index.counted_ = index.names_ + h[NAMEBYTES];
  return index;
}

bool CacheIndex::read(void* into, size_t n, uint64_t at) const {
  if (n == 0) return true;  // `into` may then be the null data of an empty vector
  if (at <= headsize_ && n <= headsize_ - at) {
    std::memcpy(into, head_.get() + at, n);
    return true;
  }
  return readexactly(fd_, into, n, at);
}

bool CacheIndex::namefits(uint64_t at, uint64_t length) const {
  return at <= header_[NAMEBYTES] && length <= header_[NAMEBYTES] - at;
}

// The entry in `raw`, its name read (or taken from `known`, the names area already read) and
// both checked.
std::optional<IndexEntry> CacheIndex::decode(const char* raw, const std::string* known) const {
  uint64_t at = word(raw + NAME * WORD), length = word(raw + NAMELENGTH * WORD);
  IndexEntry e;
  e.present = true;
  e.begin = word(raw + BEGIN * WORD);
  e.end = word(raw + END * WORD);
  if (!namefits(at, length)) return std::nullopt;
  if (e.begin > e.end || e.end > cachesize_) return std::nullopt;
  if (known) {
    e.name = known->substr(at, length);
  } else {
    e.name.resize(length);
    if (!read(e.name.data(), length, names_ + at)) return std::nullopt;
  }
  if (entrycheck(e.name, e.begin, e.end) != word(raw + ENTRYCHECK * WORD)) return std::nullopt;
  return e;
}

// The sections' names come first among the names: their entries and their names are read
// once each.
std::optional<IndexEntry> CacheIndex::section(std::string_view name) const {
  std::string raw(header_[SECTIONCOUNT] * ENTRYSIZE, '\0');
  if (!read(raw.data(), raw.size(), HEADERSIZE)) return std::nullopt;
  uint64_t span = 0;
  for (const char* e = raw.data(); e < raw.data() + raw.size(); e += ENTRYSIZE) {
    uint64_t at = word(e + NAME * WORD), length = word(e + NAMELENGTH * WORD);
    if (!namefits(at, length)) return std::nullopt;
    span = std::max(span, at + length);
  }
  std::string all(span, '\0');
  if (!read(all.data(), all.size(), names_)) return std::nullopt;
  for (size_t i = 0; i < raw.size(); i += ENTRYSIZE) {
    std::optional<IndexEntry> e = decode(raw.data() + i, &all);
    if (!e) return std::nullopt;
    if (e->name == name) return e;
  }
  return IndexEntry{};
}

std::optional<IndexEntry> CacheIndex::zone(std::string_view section, std::string_view name) const {
  int k = byzoneof(section);
  if (k < 0) return std::nullopt;
  uint64_t first = header_[SECTIONCOUNT];
  for (int before = 0; before < k; ++before) first += header_[ZONECOUNTS + before];
  uint64_t low = 0, high = header_[ZONECOUNTS + k];
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    char raw[ENTRYSIZE];
    if (!read(raw, ENTRYSIZE, HEADERSIZE + (first + middle) * ENTRYSIZE))
      return std::nullopt;
    std::optional<IndexEntry> e = decode(raw, nullptr);
    if (!e) return std::nullopt;
    if (e->name == name) return e;
    if (std::string_view(e->name) < name)
      low = middle + 1;
    else
      high = middle;
  }
  return IndexEntry{};
}

std::optional<ZoneNames> CacheIndex::countedzones() const {
  // Mapped, not read: a large server's names would cost a page of the run's memory for every
  // four kilobytes, twice the time of the rest of a poll.
  const size_t endbytes = header_[COUNTED] * sizeof(uint32_t);
  std::optional<Mapped> mapped = Mapped::map(fd_, endbytes + header_[COUNTEDBYTES], counted_);
  if (!mapped) return std::nullopt;
  ZoneNames names;
  names.ends = mapped->text().substr(0, endbytes);
  names.bytes = mapped->text().substr(endbytes);
  if (check(names.ends.data(), names.ends.size(), names.bytes.data(), names.bytes.size()) !=
      header_[COUNTEDCHECK])
    return std::nullopt;
  uint32_t last = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    uint32_t end = names.end(i);
    if (end < last || end > names.bytes.size()) return std::nullopt;
    last = end;
  }
  names.holder = std::make_shared<Mapped>(std::move(*mapped));
  return names;
}

std::pair<uint64_t, uint64_t> CacheIndex::tail() const {
  return {header_[TAIL], header_[TAILEND]};
}

std::optional<std::chrono::milliseconds> CacheIndex::fetchtook() const {
  // A fetch takes far less than a day: a word beyond it is no duration this program wrote.
  if (header_[TOOK] == 0 || header_[TOOK] > 86'400'000) return std::nullopt;
  return std::chrono::milliseconds(header_[TOOK]);
}

void placeindex(const std::string& path, const struct stat& st, const Document& doc,
                const Layout& layout, std::chrono::milliseconds took) {
  std::string target = indexpath(path);
  try {
    AtomicFile index(target, "index " + target);
    // The index goes with the file: same owner, same permissions, so that whoever may replace
    // the one may replace the other.
    index.passon(st);
    if (!writeindex(st, doc, layout, took, [&index](std::string_view piece) { index.write(piece); }))
      throw Failure("no index");
    index.commit();
  } catch (const std::exception&) {
    // An index of an older file serves no one: it is ignored, but gone is clearer.
    ::unlink(target.c_str());
  }
}


}  // namespace corvane

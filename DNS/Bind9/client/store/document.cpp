/*
 * Implements the ordered Map behind the statistics document and the helpers that add, drop and
 * fetch its sections. Members sit in a vector in first-insertion order; while a map holds at most
 * SCANNED of them lookups scan it, and beyond that a HashIndex of member positions answers, which
 * set extends in place and erase and reserve rebuild. The section helpers walk SECTIONROWS,
 * treating rows marked whenfilled as present only while filled.
 */
#include "store/document.h"

#include <algorithm>
#include <utility>

#include "base/ending.h"

namespace corvane {

namespace {

// Maps up to this size are scanned: comparing a few short keys costs less than hashing one.
constexpr size_t SCANNED = 8;

// The null key has no text to hash: a constant stands for it, and only the null key is the
// same as the null key.
constexpr uint64_t NULLHASH = 0;

uint64_t hashof(const Key& key) { return key.null ? NULLHASH : hashbytes(key.text); }

}  // namespace

Map::Map() = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;
Map::Map(const Map&) = default;
Map& Map::operator=(const Map&) = default;

Value* Map::find(const Key& key) {
  // Both lookups share the const search; casting the result back is sound because *this is not
  // const here.
  return const_cast<Value*>(std::as_const(*this).find(key));
}

const Value* Map::find(const Key& key) const {
  if (!index_) {
    for (const Member& m : members_)
      if (m.key == key) return &m.value;
    return nullptr;
  }
  // The index holds positions only; the lambda compares keys, so collisions, including a text that
  // hashes to NULLHASH, are settled by Key equality.
  uint32_t entry =
      index_.find(hashof(key), [&](uint32_t e) { return members_[e].key == key; }).entry;
  return entry == HashIndex::NOENTRY ? nullptr : &members_[entry].value;
}

void Map::reindex(size_t expected) {
  // At or below SCANNED the index is dropped, so a map shrunk by erase goes back to scanning.
  index_ = expected <= SCANNED ? HashIndex() : HashIndex(expected);
  if (!index_) return;
  for (uint32_t i = 0; i < members_.size(); ++i) index_.add(hashof(members_[i].key), i);
}

Value& Map::set(Key key, Value value) {
  if (!index_) {
    if (Value* present = find(key)) return *present = std::move(value);
    members_.push_back(Member{std::move(key), std::move(value)});
    // The ninth member builds the index over all members present; from then on findoradd grows it.
    if (members_.size() > SCANNED) reindex(members_.size());
    return members_.back().value;
  }
  HashIndex::Entry found = index_.findoradd(
      hashof(key), members_.size(),
      [&](uint32_t entry) { return members_[entry].key == key; },
      [&](uint32_t entry) { return hashof(members_[entry].key); });
  if (!found.added) return members_[found.entry].value = std::move(value);
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

bool Map::erase(const Key& key) {
  if (!find(key)) return false;
  // Members after the erased one shift down a position, so the index is rebuilt, not patched.
  std::erase_if(members_, [&](const Member& m) { return m.key == key; });
  reindex(members_.size());
  return true;
}

size_t Map::size() const { return members_.size(); }
const std::vector<Member>& Map::members() const { return members_; }

void Map::reserve(size_t n) {
  members_.reserve(n);
  // Reserving 20 in a scanned map builds the index now, sparing the regrowth while it fills.
  if (n > SCANNED && !index_.fits(n)) reindex(n);
}

Document newdocument() {
  Document doc;
  for (const SectionRow& row : SECTIONROWS)
    if (!row.whenfilled) doc.set(Key(row.name), Value(Map()));
  return doc;
}

Map& fillsection(Document& doc, const SectionRow& row) {
  if (row.whenfilled && !doc.find(Key(row.name))) doc.set(Key(row.name), Value(Map()));
  return section(doc, row.name);
}

void dropunfilled(Document& doc) {
  for (const SectionRow& row : SECTIONROWS) {
    if (!row.whenfilled) continue;
    const Value* found = doc.find(Key(row.name));
    if (found && found->map() && found->map()->empty()) doc.erase(Key(row.name));
  }
}

Map& section(Document& doc, std::string_view name) {
  Value* v = doc.find(Key(name));
  if (!v) throw Failure("the statistics document has no section \"" + std::string(name) + "\"");
  Map* m = v->map();
  if (!m) throw Failure("the section \"" + std::string(name) + "\" of the statistics document is not an object");
  return *m;
}

}  // namespace corvane

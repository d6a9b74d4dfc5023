/*
 * Tests the document Map and section helpers through behaviour only: key order and the overwrite
 * rule for sizes on both sides of the scan limit and for each slot width of the index, erase, the
 * null key against the text "null", copies that stay independent, and the Failure for a section
 * that is missing or not a map. Results are read through find, members() and writejson.
 */
#include "store/document.h"

#include <gtest/gtest.h>

#include "base/ending.h"
#include "store/jsonwrite.h"
#include "testsupport/documents.h"

namespace corvane {
namespace {

// Member keys in order, each followed by a space, the null key shown as <null> so it differs from
// the text "null".
std::string keys(const Map& map) {
  std::string out;
  for (const Member& m : map.members())
    out.append(m.key.null ? std::string_view("<null>") : m.key.text.view()).append(" ");
  return out;
}

TEST(Document, NewDocumentHasEverySectionEmptyInOrder) {
  Document doc = newdocument();
  std::string all;
  for (const SectionRow& row : SECTIONROWS)
    if (!row.whenfilled) all += ", \"" + std::string(row.name) + "\": {}";
  EXPECT_EQ(writejson(doc), "{" + all.substr(2) + "}");
  // The erase check below strips exactly a leading zones section, so zones must come first among
  // the always-present sections.
  EXPECT_TRUE(all.starts_with(R"(, "zones": {}, "counter": {}, )"));
  EXPECT_TRUE(doc.erase("zones"));
  EXPECT_FALSE(doc.erase("zones"));
  EXPECT_EQ(writejson(doc), "{" + all.substr(std::string(R"(, "zones": {}, )").size()) + "}");
}

// Maps of every size: the small ones are scanned, the larger ones indexed, and the order and
// the overwrite rule must not depend on which.
TEST(Map, FirstWriteDecidesPositionLastWriteTheValue) {
  // 8 and 9 straddle the scan limit, where the ninth set builds the index; the larger sizes make
  // findoradd regrow it several times.
  for (int size : {1, 2, 8, 9, 16, 17, 100, 1000}) {
    Map map;
    for (int i = 0; i < size; ++i) map.set("k" + std::to_string(i), std::to_string(i));
    // Every third key is rewritten: member 3 keeps its place and reads "again3", member 4 still
    // reads "4".
    for (int i = 0; i < size; i += 3) map.set("k" + std::to_string(i), "again" + std::to_string(i));
    ASSERT_EQ(map.size(), static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      const Member& m = map.members()[i];
      EXPECT_EQ(m.key.text, "k" + std::to_string(i));
      std::string want = (i % 3 ? "" : "again") + std::to_string(i);
      EXPECT_EQ(*m.value.text(), want);
      ASSERT_TRUE(map.find("k" + std::to_string(i))) << size << " " << i;
      EXPECT_EQ(*map.find("k" + std::to_string(i))->text(), want);
    }
    EXPECT_EQ(map.find("k" + std::to_string(size)), nullptr);
    EXPECT_EQ(map.find(Key::none()), nullptr);

    // The copy owns its members and index: setting k0 in map afterwards leaves copy at "again0".
    Map copy = map;
    map.set("k0", "changed");
    EXPECT_EQ(*copy.find("k0")->text(), "again0");
    ASSERT_TRUE(copy.find("k" + std::to_string(size - 1)));
  }
}

// Keys around the length that still fits in place, in maps whose index needs one, two and
// four bytes a slot; with the null key among them, and the room reserved or grown.
TEST(Map, KeysOfEveryLengthInIndexesOfEveryWidth) {
  // Key i is i and a dash, padded with x to lengths[i % 7] when longer; key 3 becomes "3-" and 13
  // x, 15 characters.
  auto keyof = [](int i) {
    static const size_t lengths[] = {0, 1, 14, 15, 16, 17, 40};
    std::string k = std::to_string(i) + "-";
    k.resize(std::max(k.size(), lengths[i % 7]), 'x');
    return k;
  };
  // 7 plus the null key makes 8 members, still scanned; 151 members end in 256 one-byte slots, 251
  // in 512 two-byte slots, 50001 in 131072 four-byte slots.
  for (int size : {7, 150, 250, 50000}) {
    for (bool reserved : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (reserved ? " reserved" : " grown"));
      Map map;
      if (reserved) map.reserve(size + 1);
      for (int i = 0; i < size; ++i) {
        // The null key lands at position size/2 and pushes keyof(size/2) one place on, as checked
        // below.
        if (i == size / 2) map.set(Key::none(), "none");
        map.set(keyof(i), std::to_string(i));
      }
      map.set(keyof(size - 1), "last");
      ASSERT_EQ(map.size(), static_cast<size_t>(size) + 1);
      const Map copy = map;
      for (const Map* m : {static_cast<const Map*>(&map), &copy}) {
        for (int i = 0; i < size; ++i) {
          const Value* v = m->find(keyof(i));
          ASSERT_TRUE(v) << i;
          EXPECT_EQ(*v->text(), i == size - 1 ? "last" : std::to_string(i));
        }
        EXPECT_EQ(*m->find(Key::none())->text(), "none");
        EXPECT_TRUE(m->members()[size / 2].key.null);
        EXPECT_EQ(m->members()[size / 2 + 1].key.text, keyof(size / 2));
        EXPECT_EQ(m->find("null"), nullptr);
        EXPECT_EQ(m->find(keyof(size)), nullptr);
      }
      // Erasing rebuilds map's index; the copy taken before must still find the null key.
      EXPECT_TRUE(map.erase(Key::none()));
      EXPECT_EQ(map.find(Key::none()), nullptr);
      EXPECT_EQ(*map.find(keyof(size / 2))->text(), std::to_string(size / 2));
      EXPECT_EQ(*copy.find(Key::none())->text(), "none");
    }
  }
}

TEST(Map, EraseKeepsTheOthersInOrderAndFindable) {
  for (int size : {3, 10, 50}) {
    Map map;
    map.set(Key::none(), "n");
    for (int i = 0; i < size; ++i) map.set("k" + std::to_string(i), std::to_string(i));
    EXPECT_TRUE(map.erase("k1"));
    EXPECT_FALSE(map.erase("k1"));
    EXPECT_EQ(map.find("k1"), nullptr);
    EXPECT_EQ(*map.find(Key::none())->text(), "n");
    EXPECT_EQ(*map.find("k" + std::to_string(size - 1))->text(), std::to_string(size - 1));
    // The null key stays first and k0, k2 close up around the removed k1.
    EXPECT_EQ(map.members()[1].key.text, "k0");
    EXPECT_EQ(map.members()[2].key.text, "k2");
    EXPECT_TRUE(map.erase(Key::none()));
    EXPECT_EQ(map.find(Key::none()), nullptr);
    EXPECT_EQ(map.size(), static_cast<size_t>(size - 1));
    // A key erased and set again counts as new and goes to the end, not its old place.
    map.set("k1", "back");
    EXPECT_EQ(map.members().back().key.text, "k1");
  }
}

TEST(Map, NullKeyAndTheTextNullAreDifferentKeys) {
  Map map;
  map.set(Key::none(), "absent name");
  map.set("null", "the word");
  // Rewriting the null key changes its value in place, so the map still holds two members.
  map.set(Key::none(), "absent again");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.find(Key::none())->text(), "absent again");
  EXPECT_EQ(*map.find("null")->text(), "the word");
  EXPECT_EQ(keys(map), "<null> null ");
  // The JSON form cannot tell them apart: both are named null.
  EXPECT_EQ(writejson(map), R"({"null": "absent again", "null": "the word"})");
}

TEST(Document, ZoneWrittenAgainIsReplacedWholeInPlace) {
  Document doc = newdocument();
  Map first, second, other;
  first.set("NOERROR", "1");
  first.set("NXDOMAIN", "2");
  second.set("A", "3");
  other.set("A", "4");
  // Writing a.example again replaces its whole counter map: NOERROR and NXDOMAIN are gone, A
  // remains, and the zone stays first.
  setzone(doc, "a.example", first);
  setzone(doc, "b.example", other);
  setzone(doc, "a.example", second);
  setzone(doc, "c.example", Map());
  EXPECT_EQ(writejson(section(doc, "zones")),
            R"({"a.example": {"A": "3"}, "b.example": {"A": "4"}, "c.example": {}})");

  section(doc, "counter").set("Requestv4", "10");
  // Value() holds monostate, which writejson gives as null.
  section(doc, "counter").set("Requestv6", Value());
  section(doc, "counter").set("Requestv4", "11");
  EXPECT_EQ(writejson(section(doc, "counter")), R"({"Requestv4": "11", "Requestv6": null})");
}

TEST(Document, SectionThatIsMissingOrNotAMapFails) {
  Document doc = newdocument();
  doc.set("zones", "not a map");
  // "zones" fails as a non-map, the other two as missing: "Counter" differs from "counter" only in
  // case.
  for (std::string name : {"zones", "nosuchsection", "Counter"}) {
    try {
      section(doc, name);
      ADD_FAILURE() << name;
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(section(doc, "nosuchsection"), Failure);
  // With zones now a text, setzone must throw as well.
  EXPECT_THROW(setzone(doc, "a.example", Map()), Failure);
}

}  // namespace
}  // namespace corvane

// Test support for the extraction: a document made from an XML body as a fetch makes it, a
// section's JSON form, a table of cases, and the recorded servers' documents.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/extract.h"
#include "store/jsonwrite.h"
#include "store/packed.h"

namespace corvane::testsupport {

/// The document of `body` as a fetch makes it, the body fed in pieces of `piece` bytes (0: in
/// one piece), and the maps of its sections of zones then unpacked, as a reader of the cache
/// file finds them.
inline Document extracted(std::string_view body, size_t piece = 0) {
  Extraction extraction;
  if (piece == 0) piece = body.size() + 1;
  for (size_t at = 0; at < body.size(); at += piece) extraction.feed(body.substr(at, piece));
  Document doc = extraction.finish();
  for (const SectionRow& row : SECTIONROWS) {
    if (!row.byzone || !doc.find(Key(row.name))) continue;
    Map& zones = section(doc, row.name);
    std::vector<Key> names;
    for (const Member& zone : zones.members()) names.push_back(zone.key);
    for (const Key& name : names) unpack(*zones.find(name));
  }
  return doc;
}

/// How a body ends as one text: the document's JSON form, or the failure or ending.
inline std::string outcome(std::string_view body, size_t piece = 0) {
  try {
    return writejson(extracted(body, piece));
  } catch (const Ending& e) {
    return "ending " + e.out + e.err;
  } catch (const Failure& f) {
    return std::string("failure ") + f.what();
  }
}

/// The document extracted from a statistics element of schema version 2 (under `isc` and
/// `bind`) or 3 that holds `inner`.
inline Document version2(const std::string& inner) {
  return extracted("<isc version='1.0'><bind><statistics version='2.2'>" + inner +
                   "</statistics></bind></isc>");
}
inline Document version3(const std::string& inner) {
  return extracted("<statistics version='3.11'>" + inner + "</statistics>");
}

inline std::string json(Document& doc, std::string_view name) {
  return writejson(Value(section(doc, name)));
}

/// The sizes of the sections that `names` names, as it names them: "zones=10 counter=68".
inline std::string sizes(Document& doc, const std::string& names) {
  std::istringstream words(names);
  std::string out, word;
  while (words >> word) {
    std::string name = word.substr(0, word.find('='));
    out += (out.empty() ? "" : " ") + name + "=" + std::to_string(section(doc, name).size());
  }
  return out;
}

/// The JSON form of a new document: every section, empty.
inline std::string emptydocument() { return writejson(newdocument()); }

/// One case of a table: the XML inside the statistics element, and the section it fills.
struct Case {
  const char* what;
  std::string xml;
  const char* section;
  const char* json;
};

/// Each case's section as `version` extracts it from the case's XML.
template <size_t N>
void checksections(const Case (&cases)[N], Document (*version)(const std::string& inner)) {
  for (const Case& c : cases) {
    Document doc = version(c.xml);
    EXPECT_EQ(json(doc, c.section), c.json) << c.what;
  }
}

/// The bytes of a recorded server's document in tests/fixtures.
inline std::string fixture(const char* name) {
  auto path = std::filesystem::path(__FILE__).parent_path() / "../../../../tests/fixtures" / name;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << path;
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

}  // namespace corvane::testsupport

/*
 * Tests answerquery on small documents, built in memory or read from JSON text. Each case goes
 * through the local answerquery wrapper: it reads the document for what readsof names, answers at
 * the present wall-clock time, and hands the document back so a test can see what the answer
 * removed. check compares status, standard output and error text. It reports a thrown Failure as a
 * failed case, so the one test that expects Failure calls the wrapper itself. Most cases start
 * from a fresh document, since the json answer erases the zones.
 */
#include "answer.h"

#include <gtest/gtest.h>

#include "store/jsonread.h"
#include "store/jsonwrite.h"
#include "testsupport/ask.h"
#include "testsupport/documents.h"

namespace corvane {
namespace {

using namespace testsupport;

// A small server: two zones with counters around one without, and a few sections.
Document sample() {
  // Zone a.example has two text counters, one with leading zeros that must print unchanged.
  // empty.example has none, and b.example has a null counter and an empty one, so discovery lists
  // a and b but not empty.example.
  Document doc = newdocument();
  Map a;
  a.set("QUERY", "417");
  a.set("NXDOMAIN", "0012");
  setzone(doc, "a.example", a);
  setzone(doc, "empty.example", Map());
  Map b;
  b.set("A", Value());
  b.set("AAAA", "");
  setzone(doc, "b.example", b);
  section(doc, "counter").set("Requestv4", "42");
  // Odd holds a quote, a backslash, a tab and a newline: a plain answer prints them raw, and the
  // json answer must escape each one.
  section(doc, "counter").set("Odd", "say \"hi\"\\\tand\nmore");
  section(doc, "counter").set("Unset", Value());
  section(doc, "cache").set("A", "7");
  section(doc, "cache").set("!A", "3");
  section(doc, "memory").set("InUse", "123456");
  return doc;
}

// The not-supported marker printed on failure, and the error text written when an option that the
// action needs is missing or empty.
const std::string MARK = "ZBX_NOTSUPPORTED\n";
const std::string MISSING = "Missing argument\n";
// The json answer of the sample: every section but the zones, in order, those it fills as here.
std::string jsonrest() {
  // Built by walking SECTIONROWS, so the expected text follows that table's order; a section the
  // sample leaves empty still appears, as {}.
  std::string out;
  for (const SectionRow& row : SECTIONROWS) {
    std::string members = "{}";
    // Sections kept per zone are left out, as the json answer removes them from the document.
    if (row.byzone) continue;
    if (row.name == "counter")
      members = "{\"Requestv4\": \"42\", \"Odd\": \"say \\\"hi\\\"\\\\\\tand\\nmore\", \"Unset\": null}";
    if (row.name == "cache") members = "{\"A\": \"7\", \"!A\": \"3\"}";
    if (row.name == "memory") members = "{\"InUse\": \"123456\"}";
    // The first section opens the object; each later one is joined by a comma and a space.
    out += (out.empty() ? "{\"" : ", \"") + std::string(row.name) + "\": " + members;
  }
  return out + "}\n";
}
const std::string JSONREST = jsonrest();

// The answer from a whole document, as a fetching run gives it.
Ending answerquery(const Args& args, Document& doc) {
  // readdocument takes the document by move, and it is moved back afterwards so the caller sees it
  // as the answer left it.
  Reading reading = readdocument(std::move(doc), readsof(args));
  Ending e = corvane::answerquery(args, reading, WallClock::now());
  doc = std::move(reading.doc);
  return e;
}

// One expectation: name is the trace label; status, out and err are the exit status and the two
// output texts expected.
struct Case {
  const char* name;
  Args args;
  int status;
  std::string out, err;
};

void check(const Case& c, Document& doc) {
  SCOPED_TRACE(c.name);
  Ending e;
  // A Failure ends the case with its message instead of escaping the test; FAIL returns from
  // check, so nothing below runs for that case.
  try {
    e = answerquery(c.args, doc);
  } catch (const Failure& f) {
    FAIL() << "Failure: " << f.what();
  }
  EXPECT_EQ(e.status, c.status);
  EXPECT_EQ(e.out, c.out);
  EXPECT_EQ(e.err, c.err);
}

TEST(AnswerQuery, AnswersEveryAction) {
  const Case cases[] = {
      {"discovery lists zones with counters in order",
       ask("discoverzones"), 0, "{\"data\": [{\"{#ZONE}\": \"a.example\"}, {\"{#ZONE}\": \"b.example\"}]}\n", ""},
      {"discovery ignores even empty -z and -c", ask("discoverzones", "", ""), 0,
       "{\"data\": [{\"{#ZONE}\": \"a.example\"}, {\"{#ZONE}\": \"b.example\"}]}\n", ""},

      {"zone counter", ask("zonecounter", "a.example", "QUERY"), 0, "417\n", ""},
      {"counter texts are never numbers", ask("zonecounter", "a.example", "NXDOMAIN"), 0, "0012\n", ""},
      {"a null counter", ask("zonecounter", "b.example", "A"), 0, "None\n", ""},
      {"an empty counter", ask("zonecounter", "b.example", "AAAA"), 0, "\n", ""},
      {"no such counter", ask("zonecounter", "a.example", "query"), 1, MARK, ""},
      {"no such zone", ask("zonecounter", "A.example", "QUERY"), 1, MARK, ""},
      {"a zone without counters", ask("zonecounter", "empty.example", "QUERY"), 1, MARK, ""},

      {"jsonzone", ask("jsonzone", "a.example", "ignored"), 0,
       "{\"QUERY\": \"417\", \"NXDOMAIN\": \"0012\"}\n", ""},
      {"jsonzone with nulls", ask("jsonzone", "b.example"), 0, "{\"A\": null, \"AAAA\": \"\"}\n", ""},
      {"jsonzone of an empty zone", ask("jsonzone", "empty.example"), 0, "{}\n", ""},
      {"jsonzone of no zone", ask("jsonzone", "c.example"), 1, MARK, ""},

      {"json leaves out the zones", ask("json", "a.example", "QUERY"), 0, JSONREST, ""},
      {"json ignores empty options", ask("json", "", ""), 0, JSONREST, ""},

      {"section counter", ask("counter", "ignored", "Requestv4"), 0, "42\n", ""},
      {"values print exactly", ask("counter", none, "Odd"), 0, "say \"hi\"\\\tand\nmore\n", ""},
      {"null prints None", ask("counter", none, "Unset"), 0, "None\n", ""},
      {"cache, unlisted in the help", ask("cache", none, "!A"), 0, "3\n", ""},
      {"memory, unlisted in the help", ask("memory", none, "InUse"), 0, "123456\n", ""},
      {"no such key", ask("counter", none, "requestv4"), 1, MARK, ""},
      {"an empty section", ask("outcounter", none, "A"), 1, MARK, ""},
      {"zones prints a zone's map", ask("zones", none, "a.example"), 0,
       "{\"QUERY\": \"417\", \"NXDOMAIN\": \"0012\"}\n", ""},
      {"zones prints an empty map", ask("zones", none, "empty.example"), 0, "{}\n", ""},
  };
  // A fresh sample for each case, since a json case erases the zones and a later case would then
  // throw.
  for (const Case& c : cases) {
    Document doc = sample();
    check(c, doc);
  }
}

// A missing or empty -z or -c gives status 1, the marker on out and Missing argument on err.
TEST(AnswerQuery, ChecksOptionsBeforeLookingAnythingUp) {
  const Case cases[] = {
      {"zonecounter, no -z", ask("zonecounter", none, "QUERY"), 1, MARK, MISSING},
      {"zonecounter, no -c", ask("zonecounter", "a.example"), 1, MARK, MISSING},
      {"zonecounter, empty -z", ask("zonecounter", "", "QUERY"), 1, MARK, MISSING},
      {"zonecounter, empty -c", ask("zonecounter", "a.example", ""), 1, MARK, MISSING},
      {"jsonzone, no -z", ask("jsonzone", none, "QUERY"), 1, MARK, MISSING},
      {"jsonzone, empty -z", ask("jsonzone", ""), 1, MARK, MISSING},
      {"counter, no -c", ask("counter", "a.example"), 1, MARK, MISSING},
      {"counter, empty -c", ask("counter", none, ""), 1, MARK, MISSING},
      // The option test comes first, so a word that names no section is only missing -c.
      {"unknown action, no -c", ask("nosuch"), 1, MARK, MISSING},
      {"capitals, no -c", ask("JSON"), 1, MARK, MISSING},
  };
  for (const Case& c : cases) {
    Document doc = sample();
    check(c, doc);
  }
  // Even a document without zones answers the missing option, not a failure.
  for (const Case& c : cases) {
    Document doc = sample();
    doc.erase("zones");
    check(c, doc);
  }
}

TEST(AnswerQuery, DiscoveryOfNoZonesAndOfTheNullZone) {
  Document doc = newdocument();
  // A new document with no zones discovers an empty data array.
  Case empty{"no zones", ask("discoverzones"), 0, "{\"data\": []}\n", ""};
  check(empty, doc);

  Map counters;
  counters.set("QUERY", "1");
  // Key::none() is the null zone. The text zone "null" gets an empty map, so discovery skips it
  // and lists only the null zone, as JSON null, and z.
  setzone(doc, Key::none(), counters);
  setzone(doc, "null", Map());
  setzone(doc, "z", counters);
  Case nullzone{"the null zone is the JSON null", ask("discoverzones"), 0,
                "{\"data\": [{\"{#ZONE}\": null}, {\"{#ZONE}\": \"z\"}]}\n", ""};
  check(nullzone, doc);
  // The text null is another key: its empty map is not the null zone's map.
  Case text{"the text null", ask("jsonzone", "null"), 0, "{}\n", ""};
  check(text, doc);

  // Read back from its JSON form, the null zone has become the text null.
  section(doc, "zones").erase("null");
  Value back = readjson(writejson(Value(doc)));
  Document reread = std::move(*back.map());
  Case reread1{"reread", ask("discoverzones"), 0,
               "{\"data\": [{\"{#ZONE}\": \"null\"}, {\"{#ZONE}\": \"z\"}]}\n", ""};
  check(reread1, reread);
}

// Plain names are laid out at once, others escaped one by one: the same text either way.
TEST(AnswerQuery, DiscoveryWritesEveryNameInItsJsonForm) {
  const struct {
    std::vector<std::string> names;
    std::string out;
  } cases[] = {
      {{"a"}, "{\"data\": [{\"{#ZONE}\": \"a\"}]}\n"},
      {{"a", "a-zone-name-past-sixteen-bytes.example"},
       "{\"data\": [{\"{#ZONE}\": \"a\"}, "
       "{\"{#ZONE}\": \"a-zone-name-past-sixteen-bytes.example\"}]}\n"},
      {{"a", "say \"hi\""}, "{\"data\": [{\"{#ZONE}\": \"a\"}, {\"{#ZONE}\": \"say \\\"hi\\\"\"}]}\n"},
      {{"caf\xc3\xa9", "b"}, "{\"data\": [{\"{#ZONE}\": \"caf\\u00e9\"}, {\"{#ZONE}\": \"b\"}]}\n"},
  };
  Map counters;
  counters.set("QUERY", "1");
  for (const auto& c : cases) {
    Document doc = newdocument();
    for (const std::string& name : c.names) setzone(doc, Key(name), counters);
    // The last name of each case labels its trace.
    check(Case{c.names.back().c_str(), ask("discoverzones"), 0, c.out, ""}, doc);
  }
}

// The sample with the state of its zones, and of one zone the counters do not list.
Document withstate() {
  // States are set in the order b, quiet, a, which is the order discovery lists them. a.example
  // has an empty state, so its type is discovered as empty text; quiet[1].example has no counters,
  // and its brackets test escapes in patterns.
  Document doc = sample();
  Map& states = fillsection(doc, Section::ZONESTATE);
  Map primary, secondary;
  primary.set("type", "primary");
  primary.set("serial", "7");
  secondary.set("type", "secondary");
  secondary.set("serial", "-");
  states.set("b.example", primary);
  states.set("quiet[1].example", secondary);
  states.set("a.example", Map());
  return doc;
}

// A pattern in -z must match the whole name. * matches any run, [ab] is a class, [!ab] its
// negation, and a backslash makes [ plain. An empty pattern counts as none. expiresin, on
// b.example with no expires field, gets the marker.
TEST(AnswerQuery, ZoneStateAndDiscoveryByPattern) {
  const std::string AB = "{\"data\": [{\"{#ZONE}\": \"a.example\"}, {\"{#ZONE}\": \"b.example\"}]}\n";
  const std::string STATES =
      "{\"data\": [{\"{#ZONE}\": \"b.example\", \"{#ZONETYPE}\": \"primary\"}, "
      "{\"{#ZONE}\": \"quiet[1].example\", \"{#ZONETYPE}\": \"secondary\"}, "
      "{\"{#ZONE}\": \"a.example\", \"{#ZONETYPE}\": \"\"}]}\n";
  const std::string QUIET = "{\"data\": [{\"{#ZONE}\": \"quiet[1].example\", \"{#ZONETYPE}\": \"secondary\"}]}\n";
  const std::string NONE = "{\"data\": []}\n";
  const Case cases[] = {
      {"a field as written", ask("zonestate", "b.example", "serial"), 0, "7\n", ""},
      {"a serial of a zone not loaded", ask("zonestate", "quiet[1].example", "serial"), 0, "-\n", ""},
      {"a field not written", ask("zonestate", "b.example", "expires"), 1, MARK, ""},
      {"a number from no time", ask("zonestate", "b.example", "expiresin"), 1, MARK, ""},
      {"a zone without state", ask("zonestate", "empty.example", "type"), 1, MARK, ""},
      {"zonestate, no -c", ask("zonestate", "b.example"), 1, MARK, MISSING},
      {"zonestate, empty -z", ask("zonestate", "", "type"), 1, MARK, MISSING},

      {"every zone with state, in order", ask("discoverzonestate"), 0, STATES, ""},
      {"an empty pattern is none", ask("discoverzonestate", ""), 0, STATES, ""},
      {"*", ask("discoverzones", "*"), 0, AB, ""},
      {"a suffix", ask("discoverzonestate", "*.example"), 0, STATES, ""},
      {"a class", ask("discoverzones", "[ab].*"), 0, AB, ""},
      {"a class, one zone", ask("discoverzonestate", "[!ab]*"), 0, QUIET, ""},
      {"a special character, escaped", ask("discoverzonestate", "quiet\\[1].example"), 0, QUIET, ""},
      {"no match", ask("discoverzones", "c.*"), 0, NONE, ""},
      {"whole names only", ask("discoverzones", "a"), 0, NONE, ""},
  };
  for (const Case& c : cases) {
    Document doc = withstate();
    check(c, doc);
  }
  // A server that writes no state has no such section: nothing to list, nothing to answer.
  Case nostate{"no state", ask("discoverzonestate"), 0, NONE, ""};
  Document doc = sample();
  check(nostate, doc);
  Case nofield{"no state", ask("zonestate", "a.example", "type"), 1, MARK, ""};
  check(nofield, doc);
  // Nor does the json answer list it, which would grow with the server.
  doc = withstate();
  // The state section is per zone too, so json leaves it out just as it does the zones.
  Case json{"json", ask("json"), 0, JSONREST, ""};
  check(json, doc);
}

TEST(AnswerQuery, JsonRemovesTheZonesFromTheDocumentOnly) {
  Document doc = sample();
  Ending e = answerquery(ask("json"), doc);
  EXPECT_EQ(e.out, JSONREST);
  EXPECT_FALSE(doc.find(Key("zones")) != nullptr);
  EXPECT_EQ(doc.find(Key("zonestate")), nullptr);
  // Exactly one section is gone from a document made by newdocument; the rest, memory among them,
  // is intact.
  EXPECT_EQ(doc.size(), newdocument().size() - 1);
  ASSERT_NE(doc.find("memory"), nullptr);
  EXPECT_EQ(*doc.find("memory")->map()->find("InUse")->text(), "123456");

  // A cache file keeps its own sections and order.
  Value foreign = readjson(R"({"memory": {"x": "1"}, "zones": {}, "extra": {"y": null}})");
  Document fdoc = std::move(*foreign.map());
  EXPECT_EQ(answerquery(ask("json"), fdoc).out, "{\"memory\": {\"x\": \"1\"}, \"extra\": {\"y\": null}}\n");
}

// Actions are matched case-sensitively, so JSON and Counter name nothing. An unknown or empty
// action, or a zone action on a document without zones, throws Failure.
TEST(AnswerQuery, FailsWhenTheDocumentLacksWhatTheActionNames) {
  const struct {
    const char* name;
    Args args;
    bool withzones;
  } cases[] = {
      {"unknown action", ask("nosuch", none, "x"), true},
      {"capitals are another word", ask("JSON", none, "x"), true},
      {"Counter", ask("Counter", none, "Requestv4"), true},
      {"the empty action", ask("", none, "x"), true},
      {"discoverzones without zones", ask("discoverzones"), false},
      {"json without zones", ask("json"), false},
      {"zonecounter without zones", ask("zonecounter", "a", "b"), false},
      {"jsonzone without zones", ask("jsonzone", "a"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc = sample();
    if (!c.withzones) doc.erase("zones");
    EXPECT_THROW(answerquery(c.args, doc), Failure);
  }
  // A zone section that is not an object fails too, rather than answering from nothing.
  Value foreign = readjson(R"({"zones": [], "counter": "x"})");
  Document fdoc = std::move(*foreign.map());
  EXPECT_THROW(answerquery(ask("discoverzones"), fdoc), Failure);
  EXPECT_THROW(answerquery(ask("counter", none, "x"), fdoc), Failure);
}

TEST(AnswerQuery, PrintsForeignValuesInTheirJsonForm) {
  // Values of any JSON kind, as a cache file may hold them: a number, a boolean, an array and a
  // map as counters, and zones that are a map, a text and an array.
  Value foreign = readjson(
      R"({"zones": {"n": {"a": 1}, "t": "text", "l": [1, "x"]}, "counter": {"num": 12.50, "yes": true, "list": ["a", null], "map": {"k": "v"}}})");
  Document doc = std::move(*foreign.map());
  const Case cases[] = {
      {"a number as written", ask("counter", none, "num"), 0, "12.50\n", ""},
      {"true", ask("counter", none, "yes"), 0, "true\n", ""},
      {"an array", ask("counter", none, "list"), 0, "[\"a\", null]\n", ""},
      {"a map", ask("counter", none, "map"), 0, "{\"k\": \"v\"}\n", ""},
      {"a counter given as a number", ask("zonecounter", "n", "a"), 0, "1\n", ""},
      {"a zone that is no map has no counters", ask("zonecounter", "t", "a"), 1, MARK, ""},
      {"jsonzone of a text zone", ask("jsonzone", "t"), 0, "\"text\"\n", ""},
      {"only maps with counters are discovered", ask("discoverzones"), 0,
       "{\"data\": [{\"{#ZONE}\": \"n\"}]}\n", ""},
  };
  // The cases share one document, since none of them is json and so none changes it.
  for (const Case& c : cases) check(c, doc);
}

}  // namespace
}  // namespace corvane

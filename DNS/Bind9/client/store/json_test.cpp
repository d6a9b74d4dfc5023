/*
 * Tests the JSON writer and reader against each other, checking exact bytes wherever the output is
 * fixed. Text is written with every byte outside printable ASCII escaped: well-formed UTF-8 as one
 * code point, or as a surrogate pair above four hex digits, and every other byte on its own.
 * Written whole or through a draining buffer, the text must be the same. Reading keeps numbers as
 * their spelling, lets a repeated name keep its first place and last value, reports each refusal
 * as a Failure naming the cause and offset, and stops at MAXDEPTH levels. writtenmap must accept
 * only maps that read back and are written again to their own bytes.
 */
#include "store/jsonread.h"
#include "store/jsonwrite.h"

#include <gtest/gtest.h>

#include "base/ending.h"
#include "testsupport/documents.h"

namespace corvane {
namespace {

// Each case pairs raw bytes with the exact quoted JSON; "a/b" shows that a slash stays plain,
// while "\x7f", though ASCII, is escaped.
TEST(WriteJson, EscapesEveryCharacterOutsidePrintableAscii) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain text ~!", R"("plain text ~!")"},
      {"", R"("")"},
      {"\"\\\t\n", R"("\"\\\t\n")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"a/b", R"("a/b")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", R"("\u007f")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"\xe2\x82\xac", R"("\u20ac")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
      // Bytes that are not UTF-8 stand for themselves, one escape each.
      {"\xff", R"("\u00ff")"},
      {"\xc3", R"("\u00c3")"},
      {"\xc3(", R"("\u00c3(")"},
      {"\xc0\xaf", R"("\u00c0\u00af")"},
      {"\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},
      {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
      {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
      {"\xe2\x82", R"("\u00e2\u0082")"},
      {"\x80" "a", R"("\u0080a")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writejson(Value(c.text)), c.json) << c.json;
    // plaintext must be true exactly when the JSON is the text itself between quotes, i.e. when
    // nothing needed escaping.
    EXPECT_EQ(plaintext(c.text), c.json == '"' + c.text + '"') << c.json;
    // The same at every offset in a longer text, after a long run of plain bytes.
    const std::string inner = c.json.substr(1, c.json.size() - 2);
    // inner is the case's escapes without their quotes; 39 prefix lengths move the case's start,
    // and the trailing '~' checks that plain bytes after an escape are copied unchanged.
    for (size_t before = 1; before < 40; ++before) {
      const std::string plain(before, 'p');
      EXPECT_EQ(writejson(Value(plain + c.text + "~")), '"' + plain + inner + "~\"") << c.json;
      EXPECT_EQ(plaintext(plain + c.text + "~"), c.json == '"' + c.text + '"') << c.json;
    }
  }
}

// Members are written in the order set, with ": " and ", " as separators; a null value writes
// null, a RawJson is written verbatim, and Key::none writes as the name "null".
TEST(WriteJson, LaysOutMapsArraysAndScalars) {
  Map zone;
  zone.set("QryAuthAns", "417");
  zone.set("QryNoauthAns", Value());
  zone.set("empty", "");
  Map entry;
  entry.set("{#ZONE}", "example.org");
  Map discovery;
  discovery.set("data", Array{Value(entry), Value(Map())});
  Map nullkey;
  nullkey.set(Key::none(), "1");
  struct Case {
    Value value;
    std::string json;
  } cases[] = {
      {Value(), "null"},
      {Value(Map()), "{}"},
      {Value(Array()), "[]"},
      {Value(zone), R"({"QryAuthAns": "417", "QryNoauthAns": null, "empty": ""})"},
      {Value(discovery), R"({"data": [{"{#ZONE}": "example.org"}, {}]})"},
      {Value(Array{Value(), Value("a"), Value(Array())}), R"([null, "a", []])"},
      {Value(RawJson{"-1.5e3"}), "-1.5e3"},
      {Value(nullkey), R"({"null": "1"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(writejson(c.value), c.json);
  // A Map given directly must give the same text as the Map wrapped in a Value.
  EXPECT_EQ(writejson(zone), writejson(Value(zone)));
}

// The cache file is written a chunk at a time: the pieces must join into exactly the text
// written whole, and none but the last may be shorter than a chunk.
TEST(WriteJson, InChunksJoinsIntoTheWholeText) {
  // Keys with a tab and two-byte UTF-8 put escapes throughout the text, so chunk edges also fall
  // inside escaped runs.
  Document doc = newdocument();
  for (int z = 0; z < 300; ++z) {
    Map counters;
    for (int c = 0; c < 20; ++c) counters.set("Counter\t" + std::to_string(c), std::to_string(z * c));
    counters.set(Key::none(), Value());
    setzone(doc, "zone-\xc3\xa9" + std::to_string(z) + ".example", std::move(counters));
  }
  section(doc, "memory").set("TotalUse", "\"quoted\"");
  const std::string whole = writejson(doc);
  for (size_t chunk : {size_t{1}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    std::vector<std::string> pieces;
    std::string out;
    // The drain keeps each piece and empties the buffer; once the writer returns, it must have
    // drained everything, leaving out empty.
    std::function<void(std::string&)> drain = [&](std::string& text) {
      pieces.push_back(text);
      text.clear();
    };
    writejson(doc, out, drain, chunk);
    EXPECT_TRUE(out.empty());
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
      // Only the last piece may fall short of the chunk size.
      if (i + 1 < pieces.size()) {
        EXPECT_GE(pieces[i].size(), chunk) << i;
      }
      joined += pieces[i];
    }
    EXPECT_EQ(joined, whole);
    // There is more than one piece exactly when the chunk is smaller than the whole text; for a
    // chunk of 1 that holds, while for larger chunks the text's length decides.
    EXPECT_EQ(pieces.size() > 1, chunk < whole.size());
  }
}

TEST(ReadJson, DecodesEveryEscapeAndWhiteSpace) {
  struct Case {
    std::string json, text;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xc3\xa9\xc3\xa9"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\uD83D\uDE00")", "\xf0\x9f\x98\x80"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {" \t\r\n\"x\" \n", "x"},
  };
  for (const Case& c : cases) {
    Value v = readjson(c.json);
    ASSERT_TRUE(v.text()) << c.json;
    EXPECT_EQ(*v.text(), c.text) << c.json;
  }
}

// "b" appears twice: it stays first with value "2"; true, false and 1 come back as RawJson holding
// their spelling.
TEST(ReadJson, BuildsOrderedMapsByTheOverwriteRule) {
  Value v = readjson(R"({"b": "1", "a": {"x": null}, "b": "2", "c": [1, true, false, null, "s"]})");
  ASSERT_TRUE(v.map());
  EXPECT_EQ(writejson(v), R"({"b": "2", "a": {"x": null}, "c": [1, true, false, null, "s"]})");
  EXPECT_TRUE(v.map()->find("a")->map()->find("x")->isnull());
  EXPECT_EQ(v.map()->find("c")->array()->at(1).rawjson()->text, "true");

  // Duplicates in a map large enough to be indexed, nested inside another.
  std::string json = R"({"zones": {)";
  // 40 names k0..k39, then k3 and k39 again: the size stays 40, k3 keeps index 3 with the later
  // value, and k39 is found with "end".
  for (int i = 0; i < 40; ++i) json += "\"k" + std::to_string(i) + "\": \"" + std::to_string(i) + "\", ";
  json += R"("k3": "last", "k39": "end"}})";
  Value big = readjson(json);
  const Map& zones = *big.map()->find("zones")->map();
  ASSERT_EQ(zones.size(), 40u);
  EXPECT_EQ(zones.members()[3].key.text, "k3");
  EXPECT_EQ(*zones.members()[3].value.text(), "last");
  EXPECT_EQ(*zones.find("k39")->text(), "end");
  EXPECT_EQ(*zones.find("k20")->text(), "20");
}

TEST(ReadJson, NumbersKeepTheirSpelling) {
  // Numbers are read as strings, so even 18446744073709551616, past the uint64 range, and -0 keep
  // their exact text.
  for (std::string number : {"0", "-0", "12", "12.50e-3", "1E+2", "18446744073709551616", "-9e300"}) {
    Value v = readjson(number);
    ASSERT_TRUE(v.rawjson()) << number;
    EXPECT_EQ(v.rawjson()->text, number);
    EXPECT_EQ(writejson(v), number);
  }
}

TEST(ReadJson, RoundTripsWhatTheWriterWrote) {
  Map zone;
  // Names and values mix quotes, backslashes, control characters, multibyte UTF-8 and the empty
  // string, so the whole escape path is crossed both ways.
  zone.set("quote\"back\\tab\tlf\n", "\"\\\t\n");
  zone.set("caf\xc3\xa9", "\xf0\x9f\x98\x80\x7f\x01");
  zone.set("null", Value());
  zone.set("", "");
  Document doc = newdocument();
  setzone(doc, "example.org", zone);
  setzone(doc, Key::none(), Map());
  section(doc, "memory").set("TotalUse", "123456");

  std::string json = writejson(doc);
  Value back = readjson(json);
  ASSERT_TRUE(back.map());
  // Writing what was read must reproduce the original bytes.
  EXPECT_EQ(writejson(back), json);
  const Map& zones = *back.map()->find("zones")->map();
  const Map& read = *zones.find("example.org")->map();
  EXPECT_EQ(*read.find("quote\"back\\tab\tlf\n")->text(), "\"\\\t\n");
  EXPECT_EQ(*read.find("caf\xc3\xa9")->text(), "\xf0\x9f\x98\x80\x7f\x01");
  EXPECT_TRUE(read.find("null")->isnull());
  EXPECT_EQ(*read.find("")->text(), "");
  // The null key comes back as the text null.
  EXPECT_EQ(zones.find(Key::none()), nullptr);
  EXPECT_NE(zones.find("null"), nullptr);
}

// A map taken as written must read back and be written again to the very same bytes; anything
// else must be built.
TEST(WriteJson, WrittenMapIsWhatReadsBackToItsOwnBytes) {
  // Each case marks whether writtenmap accepts the text; the true cases use only string or null
  // values, ": " after each name and ", " between members, with no escapes, repeats or non-ASCII
  // names.
  struct Case {
    std::string text;
    bool written;
  } cases[] = {
      {"{}", true},
      {R"({"a": "1"})", true},
      {R"({"": "", "null": null, "b}": "{c, d"})", true},
      {R"({"a": "1", "a": "2"})", false},  // read back as one
      {R"({"a
": "1"})", false},          // an escape, which another writer may spell otherwise
      {"{\"caf\xc3\xa9\": \"1\"}", false},
      {R"({"a":"1"})", false},
      {R"({"a": "1",  "b": "2"})", false},
      {R"({"a": 1})", false},
      {R"({"a": {}})", false},
      {R"({"a": "1", })", false},
      {R"({"a": "1")", false},
      {R"({"a": "1"}})", false},
      {R"({"a": nul})", false},
      {R"({"a)", false},
      {"{", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writtenmap(c.text), c.written) << c.text;
    if (c.written) {
      // For an accepted map the round trip must be exact, which is what lets a reader pass its
      // bytes through unbuilt.
      EXPECT_EQ(writejson(readjson(c.text)), c.text);
    }
  }
}

// why need only be a substring of the message; e.g. the unclosed "zones" text is 27 bytes long, so
// it fails at offset 27, its end.
TEST(ReadJson, RefusesWhatIsNotOneCompleteValue) {
  struct Case {
    std::string json, why;
  } cases[] = {
      {"", "the text is empty at offset 0"},
      {" \n\t ", "the text is empty"},
      {"{", "ends before the value does"},
      {R"({"zones": {}, "counter": {})", "ends before the value does at offset 27"},
      {R"({"a": "b)", "ends before the value does"},
      {"{} x", "text after the value at offset 3"},
      {"{}{}", "text after the value at offset 2"},
      {std::string("{}\0", 3), "text after the value at offset 2"},
      {std::string("{\"a\0\": 1}", 8), "NUL byte at offset 3"},
      {"\"a\tb\"", "control character inside a string at offset 2"},
      {"\"a\nb\"", "control character inside a string"},
      {R"("\x")", "an invalid escape at offset 1"},
      {R"("\u12g4")", "\\u escape"},
      {R"("\ud83d")", "surrogate"},
      {R"("\ud83d\u0041")", "surrogate"},
      {"[1,]", "not a JSON value"},
      {"{\"a\" 1}", "':' expected"},
      {"{\"a\": 1 \"b\": 2}", "',' or '}' expected"},
      {"{1: 2}", "member name expected"},
      {"[1 2]", "',' or ']' expected"},
      {"nul", "ends before the value does at offset 3"},
      {"nulx", "not a JSON value"},
      {"'a'", "not a JSON value"},
      {"01", "text after the value"},
      {"1.x", "malformed number"},
  };
  // A case passes only if readjson throws a Failure; returning normally records "accepted".
  for (const Case& c : cases) {
    try {
      readjson(c.json);
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.json << ": " << e.what();
    }
  }
}

// MAXDEPTH levels of arrays or objects read back, while MAXDEPTH + 1 and a million fail, the
// message giving 512 as the limit.
TEST(ReadJson, BoundsNesting) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_EQ(writejson(readjson(nested(MAXDEPTH, '[', ']'))), nested(MAXDEPTH, '[', ']'));
  std::string objects;
  for (size_t i = 0; i < MAXDEPTH; ++i) objects += "{\"a\": ";
  objects += "null" + std::string(MAXDEPTH, '}');
  EXPECT_NO_THROW(readjson(objects));
  for (size_t depth : {MAXDEPTH + 1, size_t(1'000'000)}) {
    for (char open : {'[', '{'}) {
      // For objects the text repeats {"a": so that each level is entered; a bare run of braces
      // would fail on a missing member name at the second level instead of on depth.
      std::string json = open == '[' ? nested(depth, '[', ']') : std::string(depth, '{');
      if (open == '{') {
        json.clear();
        for (size_t i = 0; i < depth; ++i) json += "{\"a\":";
      }
      // A million levels are never closed, yet the depth message must still win, since the builder
      // stops the reader and readjson tests toodeep before the parse error.
      try {
        readjson(json);
        ADD_FAILURE() << "accepted nesting of " << depth;
      } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("nesting deeper than 512 levels"), std::string::npos)
            << e.what();
      }
    }
  }
}

}  // namespace
}  // namespace corvane

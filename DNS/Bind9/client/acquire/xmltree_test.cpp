/*
 * Parses XML bodies into a Tree and checks the result: own texts, names in "{uri}local" form,
 * attributes, encodings, one-line diagnostics, bounds on entities, nesting and token size, path
 * search, and what a TreeBuilder keeps or hands off. Bodies go either whole through parsexml or in
 * pieces through a TreeBuilder via fed, and the piece tests compare the two. The helpers turn
 * results into strings so that each case is one string comparison: shown and dump render texts and
 * trees, while failure and fedfailure turn a Failure into its message, or "(parsed)" when the
 * parse succeeds.
 */
#include "acquire/xmltree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "acquire/xmlparser.h"
#include "acquire/xmlpath.h"
#include "base/bounds.h"
#include "base/ending.h"
#include "testsupport/parsing.h"

using namespace corvane;
using corvane::testsupport::parsexml;

namespace {

// What an element's own text reads as: the text, or "(null)".
std::string shown(const Tree& tree, ElementId id) {
  // hastext tells an element with no own text from one whose text is empty, so "(null)" marks
  // absence and "" stays an empty text.
  return tree.hastext(id) ? std::string(tree.text(id)) : "(null)";
}

// Only Failure is caught; any other exception leaves the test. A body that parses yields
// "(parsed)", which no expected diagnostic contains.
std::string failure(std::string_view body) {
  try {
    parsexml(body);
  } catch (const Failure& f) {
    return f.what();
  }
  return "(parsed)";
}

// Writes each UTF-16 code unit as two bytes, high byte first when bigendian. A character outside
// the BMP is already two surrogate units in the view, so it becomes four bytes. Example: u"a"
// little-endian without BOM is "\x61\x00".
std::string utf16(std::u16string_view text, bool bigendian, bool bom) {
  std::string out;
  auto put = [&](char16_t c) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xff);
    out += bigendian ? hi : lo;
    out += bigendian ? lo : hi;
  };
  // U+FEFF becomes "\xfe\xff" big-endian and "\xff\xfe" little-endian.
  if (bom) put(u'\xfeff');
  for (char16_t c : text) put(c);
  return out;
}

// Comments and processing instructions join the data around them into one text, and so does CDATA.
// Data that comes to nothing (empty CDATA, an empty entity) leaves no text at all. CRLF reads as
// LF, and an entity holding markup yields a child element.
TEST(XmlTree, OwnTextIsTheDataBeforeTheFirstChildOrTheEndTag) {
  struct Case {
    const char* body;
    const char* path;  // from the root; "." is the root itself
    const char* text;
  } cases[] = {
      {"<a>x</a>", ".", "x"},
      {"<a/>", ".", "(null)"},
      {"<a></a>", ".", "(null)"},
      {"<a> </a>", ".", " "},
      {"<a>\n  <b/></a>", ".", "\n  "},
      {"<a>x<b/>y</a>", ".", "x"},
      {"<a><b/>y</a>", ".", "(null)"},
      {"<a>x<b>inner</b>tail</a>", "./b", "inner"},
      {"<a>x<!-- c -->y</a>", ".", "xy"},
      {"<a>x<?pi data?>y</a>", ".", "xy"},
      {"<a><!-- c --></a>", ".", "(null)"},
      {"<a><![CDATA[<&>]]></a>", ".", "<&>"},
      {"<a>x<![CDATA[y]]>z</a>", ".", "xyz"},
      {"<a><![CDATA[]]></a>", ".", "(null)"},
      {"<a>&lt;&amp;&#65;&#x263a;</a>", ".", "<&A\xe2\x98\xba"},
      {"<a>1\r\n2</a>", ".", "1\n2"},
      {"<!DOCTYPE a [<!ENTITY e \"ent\">]><a>&e;</a>", ".", "ent"},
      {"<!DOCTYPE a [<!ENTITY e \"\">]><a>&e;</a>", ".", "(null)"},
      {"<!DOCTYPE a [<!ENTITY e \"<b>in</b>\">]><a>x&e;y</a>", "./b", "in"},
  };
  for (const Case& c : cases) {
    Tree tree = parsexml(c.body);
    // The ASSERT stops the test when the path selects nothing, before shown reads an invalid id.
    ElementId id = findfirst(tree, tree.root(), c.path);
    ASSERT_NE(id, NOELEMENT) << c.body;
    EXPECT_EQ(shown(tree, id), c.text) << c.body;
  }
}

// 300000 bytes of data with "&amp;" in the middle come to the tree as more than one run of
// character data; the own text must be their concatenation, ended by <b/>.
TEST(XmlTree, LongTextArrivesWhole) {
  std::string text(300000, 'x');
  text[150000] = '&';
  // The reference replaces byte 150000, so the decoded text equals `text` exactly.
  std::string body = "<a>" + text.substr(0, 150000) + "&amp;" + text.substr(150001) + "<b/></a>";
  Tree tree = parsexml(body);
  EXPECT_EQ(tree.text(tree.root()), text);
}

// Names of namespaced elements and attributes read as "{uri}local". An unprefixed attribute takes
// no namespace even under a default one, and xmlns declarations are not listed as attributes. A
// brace inside a URI is kept as written, and xmlns='' takes the default namespace away again. A
// character reference keeps its tab in an attribute value.
TEST(XmlTree, NamesAndAttributes) {
  struct Case {
    const char* body;
    const char* rootname;
    const char* attributes;  // name=value;...
    const char* childname;
  } cases[] = {
      {"<a z='1' a='2' m=\"3\"><b/></a>", "a", "z=1;a=2;m=3;", "b"},
      {"<a xmlns='urn:x'><b/></a>", "{urn:x}a", "", "{urn:x}b"},
      {"<p:a xmlns:p='urn:p' p:k='1' k='2'><b/></p:a>", "{urn:p}a", "{urn:p}k=1;k=2;", "b"},
      {"<a xmlns:p='urn:p' xmlns='urn:d'><p:b/></a>", "{urn:d}a", "", "{urn:p}b"},
      {"<a xmlns='urn:}odd'><b xmlns=''/></a>", "{urn:}odd}a", "", "b"},
      {"<a k=' x&#9;&lt; '><b/></a>", "a", "k= x\t< ;", "b"},
      {"<a k=''><b/></a>", "a", "k=;", "b"},
  };
  for (const Case& c : cases) {
    Tree tree = parsexml(c.body);
    EXPECT_EQ(tree.name(tree.root()), c.rootname) << c.body;
    std::string attributes;
    const Element& root = tree[tree.root()];
    // An element's attributes are contiguous in tree.attributes, attributecount of them from
    // firstattribute, in document order. Their names index tree.names and their values are read
    // through piece.
    for (uint32_t i = 0; i < root.attributecount; ++i) {
      const Attribute& a = tree.attributes[root.firstattribute + i];
      attributes += tree.names[a.name] + "=" + std::string(tree.piece(a.value)) + ";";
    }
    EXPECT_EQ(attributes, c.attributes) << c.body;
    // Asserted first, so that tree.name is never given NOELEMENT.
    ASSERT_NE(root.firstchild, NOELEMENT) << c.body;
    EXPECT_EQ(tree.name(root.firstchild), c.childname) << c.body;
  }
}

// Names and short attribute values are kept once each however often they recur: every
// element and attribute must still read back as written, past every growth of those tables
// and past the number of distinct values that are shared at all.
TEST(XmlTree, RecurringNamesAndValuesReadBackAsWritten) {
  // 300 element names and 7 attribute names recur. The values under a are all distinct, those
  // under b come in 50, those under c are three 41-byte values, and d is always empty.
  constexpr int ELEMENTS = 70000;
  auto name = [](int i) { return "e" + std::to_string(i % 300); };
  auto own = [](int i) { return "v" + std::to_string(i); };
  auto shared = [](int i) { return "counter" + std::to_string(i % 50); };
  auto longer = [](int i) { return std::string(40, 'x') + std::to_string(i % 3); };
  std::string body = "<r>";
  for (int i = 0; i < ELEMENTS; ++i)
    body += "<" + name(i) + " a" + std::to_string(i % 7) + "='" + own(i) + "' b='" + shared(i) +
            "' c='" + longer(i) + "' d=''/>";
  body += "</r>";
  Tree tree = parsexml(body);
  int i = 0;
  // children yields in document order, so i follows the element that was written i-th.
  for (ElementId id : children(tree, tree.root(), "*")) {
    ASSERT_EQ(tree.name(id), name(i));
    ASSERT_EQ(attribute(tree, id, "a" + std::to_string(i % 7)), own(i)) << i;
    ASSERT_EQ(attribute(tree, id, "b"), shared(i)) << i;
    ASSERT_EQ(attribute(tree, id, "c"), longer(i)) << i;
    ASSERT_EQ(attribute(tree, id, "d"), "") << i;
    ++i;
  }
  EXPECT_EQ(i, ELEMENTS);
  // e299 is written at i = 299, 599, ..., 69899: 233 elements, which is 70000 / 300 with integer
  // division.
  EXPECT_EQ(findall(tree, tree.root(), "./e299").size(), size_t{ELEMENTS / 300});
}

// The body goes to the parser in pieces: what spans the seam between two is read whole, and a
// fault past the first piece is placed in the body as a whole.
TEST(XmlTree, WhatSpansPiecesIsReadWhole) {
  const std::string padding = "<!--" + std::string(100000, 'c') + "-->";
  for (size_t at : {65530, 65533, 65536, 65539, 131070}) {
    std::string body = "<r>";
    // "<r>" is 3 bytes, so at - 13 spaces put "<b" at offset at - 10. For at = 65536 that is byte
    // 65526, and the tag, its attribute and its text run across offset 65536.
    body += std::string(at - body.size() - 10, ' ');
    body += "<b k='value'>text &amp; more</b></r>";
    Tree tree = parsexml(body);
    ElementId b = findfirst(tree, tree.root(), "./b");
    ASSERT_NE(b, NOELEMENT) << at;
    EXPECT_EQ(tree.text(b), "text & more") << at;
    EXPECT_EQ(attribute(tree, b, "k"), "value") << at;
  }
  // A text several times longer than the offsets above still arrives as one own text.
  std::string longtext(300000, 't');
  Tree tree = parsexml("<r>" + longtext + "<b/></r>");
  EXPECT_EQ(tree.text(tree.root()), longtext);
  EXPECT_NE(failure(padding + "\n<a>\n</b>").find("mismatched tag at line 3, column 3"),
            std::string::npos)
      << failure(padding + "\n<a>\n</b>");
}

// Each body must read as the UTF-8 bytes of "café". US-ASCII cannot hold é, so there it comes as a
// character reference. UTF-16 without a BOM is recognised from the bytes of "<?xml".
TEST(XmlTree, EncodingsAreReadIntoUtf8) {
  const std::string expected = "caf\xc3\xa9";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"UTF-8 undeclared", "<a>caf\xc3\xa9</a>"},
      {"UTF-8 with BOM", "\xef\xbb\xbf<a>caf\xc3\xa9</a>"},
      {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>"},
      {"US-ASCII", "<?xml version='1.0' encoding='US-ASCII'?><a>caf&#233;</a>"},
      {"UTF-16LE with BOM", utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>caf\u00e9</a>", false, true)},
      {"UTF-16BE with BOM", utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>caf\u00e9</a>", true, true)},
      {"UTF-16LE without BOM", utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>caf\u00e9</a>", false, false)},
      {"UTF-16BE without BOM", utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>caf\u00e9</a>", true, false)},
  };
  for (const Case& c : cases) {
    Tree tree = parsexml(c.body);
    EXPECT_EQ(tree.text(tree.root()), expected) << c.what;
  }
  // U+1F600 is a surrogate pair in UTF-16 and four bytes in UTF-8.
  Tree astral = parsexml(utf16(u"<a>\U0001F600</a>", false, true));
  EXPECT_EQ(astral.text(astral.root()), "\xf0\x9f\x98\x80");
}

// Each message must contain its fragment and be one line (no '\n'). Positions are 1-based lines
// and columns as written in the fragments.
TEST(XmlTree, WhatIsNotOneWellFormedDocumentFails) {
  struct Case {
    const char* what;
    std::string body;
    // "odd UTF-16" ends in one byte more than whole code units.
    const char* message;  // a part of the diagnostic
  } cases[] = {
      {"empty body", "", "no element found at line 1, column 1"},
      {"blanks only", "  \n", "no element found"},
      {"cut off", "<a><b>", "no element found"},
      {"mismatched tag", "<a>\n</b>", "mismatched tag at line 2, column 3"},
      {"two roots", "<a/><b/>", "junk after document element"},
      {"text only", "text", "syntax error"},
      {"invalid UTF-8", "<a>\xff</a>", "not well-formed"},
      {"overlong UTF-8", "<a>\xc0\xaf</a>", "not well-formed"},
      {"duplicate attribute", "<a x='1' x='2'/>", "duplicate attribute"},
      {"undefined entity", "<a>&e;</a>", "undefined entity"},
      {"unbound prefix", "<p:a/>", "unbound prefix"},
      {"control character", "<a>&#1;</a>", "reference to invalid character number"},
      {"unknown encoding", "<?xml version='1.0' encoding='EBCDIC-FANTASY'?><a/>", "encoding"},
      {"odd UTF-16", utf16(u"<a/>", false, true) + "x", "unclosed token"},
  };
  for (const Case& c : cases) {
    std::string message = failure(c.body);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
  }
}

TEST(XmlTree, EntityBombsAreStopped) {
  // The classic: ten entities of ten references each, a billion copies of "lol".
  std::string bomb = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
  // Entity l<i> holds ten references to l<i-1>, so l9 expands to 10^9 copies of "lol".
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += "&l" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><a>&l9;</a>";
  EXPECT_NE(failure(bomb).find("amplification"), std::string::npos) << failure(bomb);

  // Below expat's amplification factor but far beyond what a body of this size can need:
  // one entity of 1 MiB, referenced 90 times.
  std::string quadratic = "<!DOCTYPE a [<!ENTITY big \"" + std::string(1 << 20, 'x') + "\">]><a>";
  for (int i = 0; i < 90; ++i) quadratic += "&big;";
  quadratic += "</a>";
  // Stopped by the tree's own bound on what it keeps, not by expat's amplification check.
  EXPECT_NE(failure(quadratic).find("MiB of elements and texts"), std::string::npos)
      << failure(quadratic);

  // The same in an attribute of an empty root, in a body long enough that expat's own limit
  // lies beyond the tree's: the parser still reports the end of the element it was stopped in.
  std::string attribute = "<!DOCTYPE a [<!ENTITY big \"" + std::string(1 << 20, 'x') + "\">]><!--" +
                          std::string(2 << 20, 'x') + "--><a k='";
  for (int i = 0; i < 100; ++i) attribute += "&big;";
  attribute += "'/>";
  EXPECT_NE(failure(attribute).find("MiB of elements and texts"), std::string::npos)
      << failure(attribute);

  // The same references in a tail, which the tree does not keep, cost nothing.
  std::string tail = quadratic;
  // The first "<a>" is the root's start tag, since the DOCTYPE holds no "<a>". Putting <b/> first
  // makes every reference part of b's tail instead of a's own text.
  tail.replace(tail.find("<a>"), 3, "<a><b/>");
  EXPECT_NO_THROW(parsexml(tail));
}

// The temporary file declares e and carries trailing text. Any case that read it would show "read"
// or "SECRET" in the root's text instead of just "x".
TEST(XmlTree, ExternalEntitiesAreNeverRead) {
  std::string path = ::testing::TempDir() + "corvane-external.xml";
  {
    std::ofstream f(path);
    f << "<!ENTITY e \"read\">SECRET";
  }
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"external DTD", "<!DOCTYPE a SYSTEM \"" + path + "\"><a>x</a>"},
      {"external DTD by URL", "<!DOCTYPE a PUBLIC \"-//x//y\" \"http://127.0.0.1:9/x.dtd\"><a>x</a>"},
      {"external general entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"" + path + "\">]><a>x&e;</a>"},
      {"external parameter entity",
       "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + path + "\"> %p;]><a>x&e;</a>"},
  };
  // Where the declaration of e is left unread, &e; is skipped rather than failing the parse, so
  // the root's text stays "x".
  for (const Case& c : cases) {
    Tree tree = parsexml(c.body);
    EXPECT_EQ(shown(tree, tree.root()), "x") << c.what;
  }
  std::remove(path.c_str());
}

// Expat keeps each open element, kept or not: only the depth bounds what a body of nothing but
// start tags costs.
TEST(XmlTree, NestingIsBounded) {
  // depth start tags, the text "deep", then depth end tags.
  auto nested = [](size_t depth) {
    std::string body;
    for (size_t i = 0; i < depth; ++i) body += "<a>";
    body += "deep";
    for (size_t i = 0; i < depth; ++i) body += "</a>";
    return body;
  };
  // Elements are numbered in document order from the root at 0, so the innermost of MAXXMLDEPTH
  // levels has id MAXXMLDEPTH - 1 and holds the text.
  Tree tree = parsexml(nested(MAXXMLDEPTH));
  ASSERT_EQ(tree.elements.size(), MAXXMLDEPTH);
  EXPECT_EQ(tree.text(static_cast<ElementId>(MAXXMLDEPTH - 1)), "deep");
  // Each level has one child, so the four steps from the root select exactly one element, at depth
  // 5.
  EXPECT_EQ(findall(tree, tree.root(), "./a/a/a/a").size(), 1u);
  // The cut body is exactly 1000000 start tags and never closes, and it must fail on depth, not as
  // cut off. The message spells the bound out as 32, so it has to follow MAXXMLDEPTH.
  for (std::string body : {nested(MAXXMLDEPTH + 1), nested(1000000).substr(0, 3000000)})
    EXPECT_EQ(failure(body), "the XML document nests elements more than 32 deep");
  // Elements the tree does not keep count as well.
  TreeBuilder skipping({}, {"kept"});
  skipping.feed(nested(MAXXMLDEPTH + 1));
  EXPECT_THROW(skipping.finish(), Failure);
}

// <r> holds three <a>: b b c | b | c/b; and an <x> without text between them.
constexpr const char* SAMPLE =
    "<r><a n='1'><b>1</b><b>2</b><c/></a><x/><a n='2'><b>3</b></a>"
    "<a n='3'><c><b>deep</b></c><c><b>deeper</b></c></a></r>";

// Renders each selected element as "name:text ", in selection order.
std::string texts(const Tree& tree, const std::vector<ElementId>& ids) {
  std::string out;
  for (ElementId id : ids) out += std::string(tree.name(id)) + ":" + shown(tree, id) + " ";
  return out;
}

// A path is taken from the given start element: "." is the start itself, and "a/b" reads as
// "./a/b". Each step selects the matching children of every element selected so far, in document
// order, and "*" matches any name. A step with no match empties the selection.
TEST(XmlTree, PathSearchSelectsChildrenStepByStep) {
  Tree tree = parsexml(SAMPLE);
  struct Case {
    const char* path;
    const char* selected;
  } cases[] = {
      {".", "r:(null) "},
      {"./a/b", "b:1 b:2 b:3 "},
      {"a/b", "b:1 b:2 b:3 "},
      {"./b", ""},
      {"./nothing/b", ""},
      {"./*", "a:(null) x:(null) a:(null) a:(null) "},
      {"./a/*", "b:1 b:2 c:(null) b:3 c:(null) c:(null) "},
      {"./*/*/b", "b:deep b:deeper "},
      {"./a/c/b", "b:deep b:deeper "},
      {"./x/*", ""},
  };
  for (const Case& c : cases) {
    std::vector<ElementId> all = findall(tree, tree.root(), c.path);
    EXPECT_EQ(texts(tree, all), c.selected) << c.path;
    // The first element of the selection, found without building it.
    EXPECT_EQ(findfirst(tree, tree.root(), c.path), all.empty() ? NOELEMENT : all.front()) << c.path;
  }
  // The third <a> (n='3') as the start, so paths are resolved from it rather than from the root.
  ElementId third = findall(tree, tree.root(), "./a")[2];
  EXPECT_EQ(texts(tree, findall(tree, third, "./c/b")), "b:deep b:deeper ");
}

TEST(XmlTree, ChildrenAreTheOneStepPath) {
  Tree tree = parsexml(SAMPLE);
  ElementId x = findfirst(tree, tree.root(), "./x");
  ElementId first = findfirst(tree, tree.root(), "./a");
  struct Case {
    ElementId from;
    const char* name;
  } cases[] = {
      {tree.root(), "a"}, {tree.root(), "x"}, {tree.root(), "*"}, {tree.root(), "b"},
      {tree.root(), "nothing"}, {first, "b"}, {first, "c"}, {first, "*"}, {x, "*"}, {x, "a"},
  };
  for (const Case& c : cases) {
    std::vector<ElementId> stepped;
    for (ElementId id : children(tree, c.from, c.name)) stepped.push_back(id);
    // children(from, name) must yield what "./name" selects, in the same order, including nothing
    // for no match.
    EXPECT_EQ(stepped, findall(tree, c.from, std::string("./") + c.name)) << c.name;
  }
}

// firsttext gives the own text of the first element selected: empty when that element has no text,
// null only when nothing is selected. owntext of an element without text is null.
TEST(XmlTree, FirstTextTellsEmptyFromAbsent) {
  Tree tree = parsexml(SAMPLE);
  struct Case {
    const char* path;
    const char* text;  // "(null)" for null
  } cases[] = {
      {"./a/b", "1"},
      {"./x", ""},
      {"./a/c", ""},
      {"./y", "(null)"},
      {"./a/c/b", "deep"},
  };
  for (const Case& c : cases) {
    Value v = firsttext(tree, tree.root(), c.path);
    EXPECT_EQ(v.isnull() ? std::string("(null)") : *v.text(), c.text) << c.path;
  }
  EXPECT_TRUE(owntext(tree, findfirst(tree, tree.root(), "./x")).isnull());
  EXPECT_EQ(*owntext(tree, findfirst(tree, tree.root(), "./a/b")).text(), "1");
}

TEST(XmlTree, Attributes) {
  Tree tree = parsexml("<r xmlns:p='urn:p' k='v' e='' p:q='ns'><c/></r>");
  ElementId root = tree.root();
  EXPECT_EQ(attribute(tree, root, "k"), "v");
  EXPECT_EQ(attribute(tree, root, "e"), "");
  EXPECT_EQ(attribute(tree, root, "{urn:p}q"), "ns");
  // A prefixed attribute is found only by its expanded name.
  EXPECT_EQ(attribute(tree, root, "q"), std::nullopt);
  EXPECT_EQ(attribute(tree, root, "c"), std::nullopt);  // a name of the tree, not of an attribute
  EXPECT_EQ(attribute(tree, tree[root].firstchild, "k"), std::nullopt);
  EXPECT_EQ(needattribute(tree, root, "k"), "v");
  try {
    needattribute(tree, tree[root].firstchild, "name");
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    // needattribute names the element and the attribute in its Failure.
    EXPECT_STREQ(f.what(), "XML element <c> has no attribute \"name\"");
  }
}

}  // namespace

namespace {

// The whole tree as text, in document order: names, attributes, own texts, nesting.
std::string dump(const Tree& tree, ElementId id = 0) {
  // Nested renders of each element, one per line of the tree: "<name k=v>" with its attributes,
  // its shown text, its children, then "</>".
  std::string out = "<" + std::string(tree.name(id));
  const Element& e = tree[id];
  for (uint32_t i = 0; i < e.attributecount; ++i) {
    const Attribute& a = tree.attributes[e.firstattribute + i];
    out += " " + tree.names[a.name] + "=" + std::string(tree.piece(a.value));
  }
  out += ">" + shown(tree, id);
  // Children form a list from firstchild through nextsibling, ending at NOELEMENT.
  for (ElementId c = e.firstchild; c != NOELEMENT; c = tree[c].nextsibling) out += dump(tree, c);
  return out + "</>";
}

// Feeds the body in slices of `piece` bytes, the last one shorter, then finishes. An empty body is
// never fed, so finish alone must report it.
Tree fed(std::string_view body, size_t piece, Handoff handoff = {}, std::vector<std::string> keep = {}) {
  TreeBuilder builder(std::move(handoff), std::move(keep));
  for (size_t at = 0; at < body.size(); at += piece) builder.feed(body.substr(at, piece));
  return builder.finish();
}

std::string fedfailure(std::string_view body, size_t piece) {
  try {
    fed(body, piece);
  } catch (const Failure& f) {
    return f.what();
  }
  return "(parsed)";
}

// Whatever the piece size, the dump or the failure message must equal that of the whole body.
// Pieces of 1 byte split UTF-8 sequences, UTF-16 code units and every token.
TEST(TreeBuilder, PiecesOfAnySizeGiveTheTreeOrTheFailureOfTheWhole) {
  const std::string bodies[] = {
      SAMPLE,
      "<a k='v'>x<!-- c -->y<![CDATA[z]]>&amp;<b/>tail</a>",
      "\xef\xbb\xbf<?xml version='1.0' encoding='UTF-8'?><a>caf\xc3\xa9</a>",
      utf16(u"<a>\U0001F600<b k='\u00e9'/></a>", true, true),
      "<!DOCTYPE a [<!ENTITY e \"<b>in</b>\">]><a>x&e;y</a>",
      "<a>\n</b>",
      "<a/><b/>",
      "<a><b>",
      "",
  };
  for (const std::string& body : bodies) {
    std::string whole;
    try {
      whole = dump(parsexml(body));
    } catch (const Failure& f) {
      whole = f.what();
    }
    for (size_t piece : {1, 2, 3, 7, 4096}) {
      std::string split;
      try {
        split = dump(fed(body, piece));
      } catch (const Failure& f) {
        split = f.what();
      }
      EXPECT_EQ(split, whole) << body << ", pieces of " << piece;
    }
  }
}

// The root is always kept. Keep paths run from the root's children, and the element that ends a
// path is kept with its attributes and own text but no children. A dropped child still ends its
// parent's own text, and "p:a" under a namespace is not "a".
TEST(TreeBuilder, KeepsTheRootAndWhatThePathsName) {
  struct Case {
    const char* what;
    std::vector<std::string> keep;
    const char* body;
    const char* tree;
  } cases[] = {
      {"one path", {"a/b"}, "<r q='1'><a><b k='v'>t</b><c/></a><x><b/></x></r>",
       "<r q=1>(null)<a>(null)<b k=v>t</></></>"},
      {"a dropped child still ends the own text", {"a"}, "<r><a>one<x>in</x>two</a></r>",
       "<r>(null)<a>one</></>"},
      {"any name, no deeper", {"s/*"}, "<r><s><p>1<d/></p><q>2</q></s></r>",
       "<r>(null)<s>(null)<p>1</><q>2</></></>"},
      {"paths share their steps", {"a/b", "a/c"}, "<r><a><c/><d/><b/></a></r>",
       "<r>(null)<a>(null)<c>(null)</><b>(null)</></></>"},
      {"namespaced names are other names", {"a"}, "<r xmlns:p='urn:p'><p:a/><a/></r>",
       "<r>(null)<a>(null)</></>"},
      {"the root whatever its name", {"a"}, "<html lang='x'>text<a/></html>",
       "<html lang=x>text<a>(null)</></>"},
  };
  for (const Case& c : cases) {
    // A 1-byte piece and a piece holding the whole body must give the same tree.
    for (size_t piece : {1, 65536}) {
      Tree tree = fed(c.body, piece, {}, c.keep);
      EXPECT_EQ(dump(tree), c.tree) << c.what;
    }
  }
  // What is dropped leaves no name behind, however many of them come.
  std::string many = "<r>";
  for (int i = 0; i < 5000; ++i) many += "<n" + std::to_string(i) + " a" + std::to_string(i) + "='1'/>";
  Tree tree = fed(many + "</r>", 4096, {}, {"a"});
  // None of the 10000 dropped element and attribute names enters the names table.
  EXPECT_EQ(tree.names.size(), 2u);
  EXPECT_EQ(tree.lookup("n7"), NONAME);
}

TEST(TreeBuilder, ElementsHandedOffAreDropped) {
  std::vector<std::string> taken;
  Handoff cut;
  cut.path = {"r", "z", "e"};
  // arm is asked about the root, and cut='yes' turns the handoff on.
  cut.arm = [](const Tree& tree, ElementId root) { return attribute(tree, root, "cut") == "yes"; };
  // take gets the chain of ids from the root to the element handed off: r, z, e.
  cut.take = [&](const Tree& tree, const std::vector<ElementId>& chain) {
    ASSERT_EQ(chain.size(), 3u);
    taken.push_back(std::string(tree.name(chain[1])) + ":" + dump(tree, chain[2]));
  };
  // A short value first met in an element handed off is met again after it: the shared values table
  // must not point into what was dropped.
  const std::string body =
      "<r cut='yes'>x<z>zt<e k='val'>1<f/></e><e k='w'/><y k='val'/><z><e/></z></z>"
      "<e k='val'/><q k='val'>end</q></r>";
  for (size_t piece : {1, 65536}) {
    taken.clear();
    Tree tree = fed(body, piece, cut);
    // Only e directly under z directly under r is handed off. The e inside the inner z and the e
    // directly under r stay, and each dropped e leaves z's own text "zt" alone.
    EXPECT_EQ(dump(tree),
              "<r cut=yes>x<z>zt<y k=val>(null)</><z>(null)<e>(null)</></></>"
              "<e k=val>(null)</><q k=val>end</></>");
    EXPECT_EQ(taken, (std::vector<std::string>{"z:<e k=val>1<f>(null)</></>", "z:<e k=w>(null)</>"}));
  }
  taken.clear();
  // arm says no, so nothing is taken and the e under z is kept.
  Tree unarmed = fed("<r cut='no'><z><e/></z></r>", 1, cut);
  EXPECT_EQ(dump(unarmed), "<r cut=no>(null)<z>(null)<e>(null)</></></>");
  EXPECT_TRUE(taken.empty());
}

TEST(TreeBuilder, ATokenPastItsBoundFailsAndLongOnesCostLinearTime) {
  // Twice the bound, so each token must fail however it is split.
  const std::string big(2 * MAXTOKENBYTES, 'x');
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"attribute", "<a k='" + big + "'/>"},
      {"comment", "<a><!--" + big + "--></a>"},
      {"element name", "<a" + big + "/>"},
      {"declaration", "<!DOCTYPE a [<!ENTITY e '" + big + "'>]><a/>"},
  };
  for (const Case& c : cases)
    EXPECT_NE(fedfailure(c.body, 65536).find("token longer than 4 MiB"), std::string::npos) << c.what;

  // Expat scans an unfinished token anew at every piece: a comment just within the bound would
  // be scanned some 30 times over without the deferral. Measured against as many bytes of
  // text, which expat hands on as they come, never against a clock's figure.
  const std::string comment = "<a><!--" + std::string(MAXTOKENBYTES - 64, 'c') + "--></a>";
  const std::string text = "<a>" + std::string(MAXTOKENBYTES - 64, 'c') + "</a>";
  auto took = [&](const std::string& body) {
    auto started = std::chrono::steady_clock::now();
    fed(body, 1024);
    return std::chrono::steady_clock::now() - started;
  };
  // A first run that is not measured, so what runs first pays no cost of its own in the
  // comparison.
  took(text);
  auto plain = took(text), token = took(comment);
  // The comment within the bound may take up to four times as long as the same bytes of text, plus
  // 10 ms of slack.
  EXPECT_LT(token, plain * 4 + std::chrono::milliseconds(10));
}

}  // namespace

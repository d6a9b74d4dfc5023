/*
 * Tests parsecommandline and settlechannel through tables of cases. Each case runs through parse,
 * which catches a thrown Ending so the test can check either the parsed Args or the status and
 * both streams. Valid command lines, help and usage errors, the name taken from argv[0], help
 * wrapping at several widths and port texts each get their own table. Traces label a case by its
 * words in brackets, so an empty word shows as [].
 */
#include "commandline.h"

#include <gtest/gtest.h>

#include "base/ending.h"
#include "testsupport/extracting.h"

namespace corvane {
namespace {

using Words = std::vector<std::string>;
using Opt = std::optional<std::string>;
// The expected value of an option never given; an option given an empty value expects "" instead.
const Opt none;

// ended tells which half holds the result: args after a normal return, ending after a throw.
struct Outcome {
  bool ended = false;
  Args args;
  Ending ending;
};

// The defaults match parsecommandline's own width and the name in USAGE, so most cases give only
// their words.
Outcome parse(const Words& words, std::string_view invocation = "corvane", int width = 78) {
  Outcome o;
  try {
    o.args = parsecommandline(words, invocation, width);
  } catch (const Ending& e) {
    o.ended = true;
    o.ending = e;
  }
  return o;
}

// The usage line for the name corvane; each error case appends one "corvane: error:" line to it.
const std::string USAGE = "usage: corvane [-h] [-z Z] [-c C] [-p P] action\n";

// The help screen at width 78, read from a fixture file.
const std::string HELP78 = testsupport::fixture("help-78.txt");  // the black-box tests expect it too

// A command line that parses, and the four fields it must yield.
struct Good {
  Words words;
  Opt action, z, c, p;
};

TEST(ParseCommandLine, ReadsEveryFormOfOptionAndValue) {
  // Options may come before or after the action, as -z V, -zV or -z=V. Only the one = right after
  // the letter is dropped, so -z==x gives =x. A repeated option keeps its last value.
  const Good cases[] = {
      {{"counter"}, "counter", none, none, none},
      {{"zonecounter", "-z", "example.org", "-c", "QUERY"}, "zonecounter", "example.org", "QUERY", none},
      {{"-z", "example.org", "-c", "QUERY", "zonecounter"}, "zonecounter", "example.org", "QUERY", none},
      {{"-zexample.org", "zonecounter", "-cQUERY"}, "zonecounter", "example.org", "QUERY", none},
      {{"-z=example.org", "-c=QUERY", "zonecounter"}, "zonecounter", "example.org", "QUERY", none},
      {{"-z==x", "-c=a=b", "jsonzone"}, "jsonzone", "=x", "a=b", none},
      {{"-z=", "-c", "", "zonecounter"}, "zonecounter", "", "", none},
      {{"counter", "-p", "888", "-p", "889"}, "counter", none, none, "889"},
      {{"counter", "-p888", "-p=889", "-p", "890"}, "counter", none, none, "890"},
      // Texts stay as typed: no trimming, no folding.
      {{"JSON", "-c", " Qry "}, "JSON", none, " Qry ", none},
      // Negative numbers are words: as values and as the action.
      {{"counter", "-c", "-5"}, "counter", none, "-5", none},
      {{"counter", "-c", "-.5", "-z", "-0.25"}, "counter", "-0.25", "-.5", none},
      {{"-5", "-c", "x"}, "-5", none, "x", none},
      {{"-.5"}, "-.5", none, none, none},
      // A lone hyphen is a word too.
      {{"-"}, "-", none, none, none},
      {{"counter", "-c", "-"}, "counter", none, "-", none},
      {{"-c-x-", "counter", "-z=-y"}, "counter", "-y", "-x-", none},
      // The empty word is a word, not an option.
      {{""}, "", none, none, none},
      {{"-z", "a b", "-p", "", "jsonzone"}, "jsonzone", "a b", none, ""},
  };
  for (const Good& g : cases) {
    std::string label;
    for (const auto& w : g.words) label += "[" + w + "]";
    SCOPED_TRACE(label);
    Outcome o = parse(g.words);
    // ASSERT stops this case when parsing threw, and prints the diagnostic that explains why.
    ASSERT_FALSE(o.ended) << o.ending.err;
    EXPECT_EQ(o.args.action, g.action);
    EXPECT_EQ(o.args.z, g.z);
    EXPECT_EQ(o.args.c, g.c);
    EXPECT_EQ(o.args.p, g.p);
  }
}

// A command line that ends the run, with the expected status, standard output and standard error.
struct Bad {
  Words words;
  int status;
  std::string out, err;
};

// Words are read left to right. Help ends parsing at once, and an option lacking its value fails
// as soon as it is met. The missing action and stray words are reported only after the last word,
// action first.
TEST(ParseCommandLine, EndsWithHelpOrTheFirstError) {
  const std::string required = USAGE + "corvane: error: the following arguments are required: action\n";
  // -5. and -1x are not negative numbers, so they read as options and leave -c without a value.
  // --h, --he and --hel are accepted as prefixes of --help three or more letters long.
  const Bad cases[] = {
      {{}, 2, "", required},
      {{"-c", "x"}, 2, "", required},
      // Help wins over every error that is found only after the last word.
      {{"-h"}, 0, HELP78, ""},
      {{"--help"}, 0, HELP78, ""},
      {{"--h"}, 0, HELP78, ""},
      {{"--he"}, 0, HELP78, ""},
      {{"--hel"}, 0, HELP78, ""},
      {{"zonecounter", "-z", "a", "-c", "b", "-h"}, 0, HELP78, ""},
      {{"counter", "json", "-h"}, 0, HELP78, ""},
      {{"-x", "-h"}, 0, HELP78, ""},
      {{"-h", "-c"}, 0, HELP78, ""},
      // ...but not over an option that lacked its value before it.
      {{"counter", "-c", "-h"}, 2, "", USAGE + "corvane: error: argument -c: expected one argument\n"},
      {{"counter", "-c"}, 2, "", USAGE + "corvane: error: argument -c: expected one argument\n"},
      {{"-z"}, 2, "", USAGE + "corvane: error: argument -z: expected one argument\n"},
      {{"counter", "-p", "--", "x"}, 2, "", USAGE + "corvane: error: argument -p: expected one argument\n"},
      {{"counter", "-c", "-5."}, 2, "", USAGE + "corvane: error: argument -c: expected one argument\n"},
      {{"counter", "-c", "-1x"}, 2, "", USAGE + "corvane: error: argument -c: expected one argument\n"},
      // The missing value is found when met, before stray words seen earlier.
      {{"a", "b", "-x", "-p"}, 2, "", USAGE + "corvane: error: argument -p: expected one argument\n"},
      // A missing action is reported before stray words.
      {{"-x"}, 2, "", required},
      {{"counter", "json"}, 2, "", USAGE + "corvane: error: unrecognized arguments: json\n"},
      {{"-x", "counter"}, 2, "", USAGE + "corvane: error: unrecognized arguments: -x\n"},
      {{"a", "-x", "b", "--zone", "-", "--", "--helpme", "-hz"},
       2, "", USAGE + "corvane: error: unrecognized arguments: -x b --zone - -- --helpme -hz\n"},
      {{"counter", "--", "-c", "x"}, 2, "", USAGE + "corvane: error: unrecognized arguments: --\n"},
      {{"counter", "--help=x"}, 2, "", USAGE + "corvane: error: unrecognized arguments: --help=x\n"},
      // A word that holds a line end still makes one error line.
      {{"counter", "a\nb"}, 2, "", USAGE + "corvane: error: unrecognized arguments: a\\x0ab\n"},
      {{"counter", "-H"}, 2, "", USAGE + "corvane: error: unrecognized arguments: -H\n"},
  };
  for (const Bad& b : cases) {
    std::string label;
    for (const auto& w : b.words) label += "[" + w + "]";
    SCOPED_TRACE(label);
    Outcome o = parse(b.words);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.ending.status, b.status);
    EXPECT_EQ(o.ending.out, b.out);
    EXPECT_EQ(o.ending.err, b.err);
  }
}

// An empty invocation, or a path that ends in a slash, falls back to the name corvane.
TEST(ParseCommandLine, NamesTheProgramByTheLastPartOfItsPath) {
  const struct {
    std::string invocation, name;
  } cases[] = {
      {"corvane", "corvane"},
      {"/usr/local/bin/corvane", "corvane"},
      {"./bin/zbx-bind", "zbx-bind"},
      {"", "corvane"},
      {"/usr/bin/", "corvane"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.invocation);
    // No words give the missing-action error, whose usage line and error line both carry the name.
    Outcome o = parse({}, c.invocation);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.ending.err, "usage: " + c.name + " [-h] [-z Z] [-c C] [-p P] action\n" + c.name +
                                ": error: the following arguments are required: action\n");
    Outcome h = parse({"-h"}, c.invocation);
    // Only the start of the help screen is checked here; its body is covered by the wrapping test.
    EXPECT_TRUE(h.ending.out.starts_with("usage: " + c.name + " [-h]"));
  }
}

// At width 40 the text has 40 - 14 = 26 columns. At 38 or below it keeps MINHELPTEXT, 24 columns,
// so widths 38, 10 and -5 all give the same screen.
TEST(ParseCommandLine, WrapsTheHelpScreenToTheWidth) {
  // A separator ends its line: none begins one.
  const std::string narrow =
      "usage: corvane [-h] [-z Z] [-c C] [-p P] action\n"
      "\n"
      "positional arguments:\n"
      "  action      discoverzones | counter |\n"
      "              zonecounter |\n"
      "              zonemaintenancecounter |\n"
      "              resolvercounter |\n"
      "              socketcounter |\n"
      "              incounter | outcounter |\n"
      "              json | discoverzonestate |\n"
      "              zonestate\n"
      "\n"
      "options:\n"
      "  -h, --help  show this help message and\n"
      "              exit\n"
      "  -z Z        zone; to discover, a\n"
      "              pattern of zone names\n"
      "  -c C        counter name, or a field\n"
      "              of the zone state\n"
      "  -p P        bind stats port\n";
  // With 24 columns, "discoverzones |" and "counter |" no longer share a line: 15 + 1 + 9 = 25.
  const std::string tiny =
      "usage: corvane [-h] [-z Z] [-c C] [-p P] action\n"
      "\n"
      "positional arguments:\n"
      "  action      discoverzones |\n"
      "              counter | zonecounter |\n"
      "              zonemaintenancecounter |\n"
      "              resolvercounter |\n"
      "              socketcounter |\n"
      "              incounter | outcounter |\n"
      "              json |\n"
      "              discoverzonestate |\n"
      "              zonestate\n"
      "\n"
      "options:\n"
      "  -h, --help  show this help message\n"
      "              and exit\n"
      "  -z Z        zone; to discover, a\n"
      "              pattern of zone names\n"
      "  -c C        counter name, or a field\n"
      "              of the zone state\n"
      "  -p P        bind stats port\n";
  const struct {
    int width;
    std::string help;
  } cases[] = {
      {78, HELP78},
      {40, narrow},
      // A tiny terminal keeps a usable column of help text rather than one word a line.
      {38, tiny},
      {10, tiny},
      {-5, tiny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Outcome o = parse({"-h"}, "corvane", c.width);
    ASSERT_TRUE(o.ended);
    EXPECT_EQ(o.ending.status, 0);
    EXPECT_EQ(o.ending.out, c.help);
    EXPECT_EQ(o.ending.err, "");
  }
  // Wide terminals put each help text on one line.
  Outcome wide = parse({"-h"}, "corvane", 200);
  // At width 200 the text has 186 columns, more than the 160 of the whole action list, so the list
  // stays on one line.
  EXPECT_NE(wide.ending.out.find(
                "  action      discoverzones | counter | zonecounter | zonemaintenancecounter | "
                "resolvercounter | socketcounter | incounter | outcounter | json | "
                "discoverzonestate | zonestate\n"),
            std::string::npos);
}

// Each case expects either the port and name joined by a space, or the Failure's message. An
// absent or empty -p gives the default 8653.
TEST(SettleChannel, ReadsTheOptionOnceIntoAPortOrAFailure) {
  const struct {
    Opt p;
    std::string outcome;
  } cases[] = {
      {none, "8653 localhost:8653"},
      {"", "8653 localhost:8653"},
      {"0889", "889 localhost:889"},
      {"65535", "65535 localhost:65535"},
      {"0x10", "the port \"0x10\" is not a decimal number"},
      {" 53", "the port \" 53\" is not a decimal number"},
      {"a\n", "the port \"a\\x0a\" is not a decimal number"},
      {"000", "the port 0 is not a TCP port (1 to 65535)"},
      {"65536", "the port 65536 is not a TCP port (1 to 65535)"},
      {"018446744073709551617", "the port 18446744073709551617 is not a TCP port (1 to 65535)"},
  };
  // Leading zeros are stripped before the range check and before the name is built, so 0889 gives
  // localhost:889 and 000 is reported as port 0.
  for (const auto& c : cases) {
    Args args;
    args.action = "counter";
    args.p = c.p;
    try {
      Channel channel = settlechannel(args);
      EXPECT_EQ(std::to_string(channel.port) + " " + channel.name, c.outcome);
    } catch (const Failure& f) {
      // The message is compared in full, so the \xNN escaping by bytewise, such as \x0a for a line
      // end, is checked too.
      EXPECT_EQ(f.what(), c.outcome);
    }
  }
}

}  // namespace
}  // namespace corvane

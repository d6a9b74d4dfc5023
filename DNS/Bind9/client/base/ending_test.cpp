#include "base/ending.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Unhandled, IsOneDiagnosticLineOnStandardError) {
  const struct {
    std::string what, err;
  } cases[] = {
      {"cannot connect to localhost:8653", "corvane: cannot connect to localhost:8653\n"},
      // Words from the command line or a peer may hold anything.
      {"no section \"a\nb\"", "corvane: no section \"a\\x0ab\"\n"},
      {"tab\there, escape \x1b[2J, delete \x7f", "corvane: tab\\x09here, escape \\x1b[2J, delete \\x7f\n"},
      // Backslashes and text beyond ASCII stand as they are.
      {"zone \\x0a caf\xc3\xa9", "corvane: zone \\x0a caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    Ending e = unhandled(c.what);
    EXPECT_EQ(e.status, EXIT_NOANSWER);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(e.err, c.err);
  }
}

// One text for the agent, which takes it up to a NUL as the value unless that is the marker.
TEST(MergedText, NoEndingWithoutAnAnswerReadsAsAValue) {
  using namespace std::string_literals;
  const struct {
    Ending ending;
    std::string text;
  } cases[] = {
      {{EXIT_ANSWER, "417\n", ""}, "417\n"},
      {notsupported(), "ZBX_NOTSUPPORTED\n"},
      {notsupported("Missing argument\n"), "ZBX_NOTSUPPORTED\0Missing argument\n"s},
      {{EXIT_NOANSWER, "HTTP GET Failed\n", ""}, "ZBX_NOTSUPPORTED\0HTTP GET Failed\n"s},
      {unhandled("refused"), "ZBX_NOTSUPPORTED\0corvane: refused\n"s},
      {{EXIT_USAGE, "", "usage: corvane ...\ncorvane: error: x\n"},
       "ZBX_NOTSUPPORTED\0usage: corvane ...\ncorvane: error: x\n"s},
  };
  for (const auto& c : cases) EXPECT_EQ(mergedtext(c.ending), c.text) << c.ending.err;
}

TEST(CutShort, KeepsWholeCharactersAndTheLineThatMatters) {
  const Ending long_{EXIT_NOANSWER, "ZBX_NOTSUPPORTED\n", "Unsupported: " + std::string(200, 'x') + "\n"};
  Ending cut = cutshort(long_, 64);
  EXPECT_EQ(cut.out, long_.out);
  EXPECT_EQ(cut.out.size() + cut.err.size(), 64u);
  EXPECT_EQ(cut.err, "Unsupported: " + std::string(47 - 13 - 4, 'x') + "...\n");
  // A character of UTF-8 is never cut in two.
  std::string accents;
  for (int i = 0; i < 10; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(cutshort({EXIT_NOANSWER, "", accents}, 9).err, "\xc3\xa9\xc3\xa9...\n");
  EXPECT_EQ(cutshort(long_, 1000).err, long_.err);
}

}  // namespace
}  // namespace corvane

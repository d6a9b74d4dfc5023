/*
 * Tests the outcome record kept beside the cache file `path` in the fixture's directory `dir`.
 * Each ending is recorded at the fixed time T over the one before it, so each read sees the
 * latest. The tests check the life window's bounds, the record's mode under a tight mask, and that
 * damaged or foreign records read as nothing.
 */
#include "store/outcome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/cachenames.h"
#include "testsupport/tempdir.h"

namespace corvane {
namespace {

using Outcome = testsupport::TempDir;

const Ending REFUSED{EXIT_NOANSWER, "", "corvane: cannot connect to localhost:8653 (127.0.0.1): Connection refused\n"};
const Ending FAILED{EXIT_NOANSWER, "HTTP GET Failed\n", ""};
const Ending UNKNOWN{EXIT_NOANSWER, "ZBX_NOTSUPPORTED\n", "Unknown root tag: html\n"};
const WallClock::time_point T = WallClock::time_point(std::chrono::seconds(1'700'000'000));

std::string show(const std::optional<Ending>& e) {
  return e ? std::to_string(e->status) + "|" + e->out + "|" + e->err : "<none>";
}

// With a life of 10s the record stands through exactly 10 000 ms after T. At 10 001 ms it has
// expired, and any time before T reads as a clock set back.
TEST_F(Outcome, AFailureStandsForFailureLifeAfterItEnded) {
  const struct {
    std::chrono::milliseconds after;
    bool stands;
  } cases[] = {{0ms, true}, {9'999ms, true}, {10'000ms, true}, {10'001ms, false}, {-1ms, false}, {-3600s, false}};
  for (const Ending& ending : {REFUSED, FAILED, UNKNOWN}) {
    recordoutcome(path, ending, T);
    for (const auto& c : cases)
      EXPECT_EQ(show(recentoutcome(path, T + c.after, 10s)), c.stands ? show(ending) : "<none>")
          << c.after.count() << " ms " << ending.err;
  }
  clearoutcome(path);
  EXPECT_EQ(show(recentoutcome(path, T, 10s)), "<none>");
}

TEST_F(Outcome, RecordIsReadableByAllWhateverTheMask) {
  // Under umask 077 a plainly created file would be 0600, yet the record must come out 0644.
  mode_t old = ::umask(077);
  recordoutcome(path, FAILED, T);
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat(outcomepath(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Outcome, WhatNoRunCouldHaveLeftIsIgnored) {
  const std::string record = outcomepath(path);
  // Records REFUSED, takes its bytes (up to 4096) and removes the file, so each planted case
  // starts with no record.
  auto bytes = [&] {
    recordoutcome(path, REFUSED, T);
    std::string text(4096, '\0');
    int fd = ::open(record.c_str(), O_RDONLY);
    text.resize(static_cast<size_t>(::read(fd, text.data(), text.size())));
    ::close(fd);
    ::unlink(record.c_str());
    return text;
  };
  auto place = [&](const std::string& text, const std::string& at) {
    int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  const std::string good = bytes();
  std::string flipped = good;
  // One bit changed near the end keeps the length, so only a check of the content rejects it.
  flipped[flipped.size() - 3] ^= 1;
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a byte changed", [&] { place(flipped, record); }},
      {"cut short", [&] { place(good.substr(0, good.size() - 1), record); }},
      {"one byte more", [&] { place(good + "x", record); }},
      {"empty", [&] { place("", record); }},
      {"larger than the bound", [&] { place(good + std::string(MAXOUTCOMEBYTES, ' '), record); }},
      {"a link to a good one", [&] {
         place(good, dir + "/elsewhere");
         ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), record.c_str()), 0);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0); }},
      {"another user's", [&] {
         place(good, record);
         // Only root can hand the record to a user that is neither this one nor root. Other runs
         // leave no record, and the case checks only the empty read.
         if (::geteuid() == 0) ASSERT_EQ(::chown(record.c_str(), 12345, 12345), 0);
         else ::unlink(record.c_str());
       }},
  };
  for (const auto& c : cases) {
    c.plant();
    EXPECT_EQ(show(recentoutcome(path, T, 10s)), "<none>") << c.what;
    ::unlink(record.c_str());
  }
  // The same good bytes, placed by hand, read back as REFUSED. So each case above fails through
  // what it changed, not through how it was written.
  place(good, record);
  EXPECT_EQ(show(recentoutcome(path, T, 10s)), show(REFUSED));
}

}  // namespace
}  // namespace corvane

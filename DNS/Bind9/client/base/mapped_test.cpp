#include "base/mapped.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "testsupport/tempdir.h"

namespace corvane {
namespace {

using MappedFile = testsupport::TempDir;

// A part of a file maps from a page's start; the view must still begin at the part's first
// byte, on a page's edge or not, and a part that runs to the file's end has its NUL after it.
TEST_F(MappedFile, APartOfAFileIsItsOwnBytes) {
  std::string bytes(3 * 4096 + 100, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const struct {
    size_t from, size;
  } parts[] = {{0, 0}, {0, bytes.size()}, {1, 10}, {4095, 2}, {4096, 5}, {5000, 4000},
               {4097, bytes.size() - 4097}, {bytes.size(), 0}};
  for (const auto& p : parts) {
    std::optional<Mapped> mapped = Mapped::map(fd, p.size, p.from);
    ASSERT_TRUE(mapped) << p.from;
    EXPECT_EQ(mapped->text(), std::string_view(bytes).substr(p.from, p.size)) << p.from;
    if (p.from + p.size == bytes.size()) {
      EXPECT_EQ(mapped->text().data()[p.size], '\0') << p.from;
    }
  }
  ::close(fd);
}

}  // namespace
}  // namespace corvane

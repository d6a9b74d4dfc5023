// A file mapped into memory for reading, with a NUL byte after its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

/// `size` bytes of the file open at `fd`, from its byte `from` on, read-only in memory. Where
/// they run to the end of the file, at least one NUL byte follows them: what a reader that
/// stops at NUL may scan many bytes at a time without reading past the mapping. The file's
/// pages are the page cache's own: mapped, a part of a file costs no memory of the run's and
/// no copy. Unmapped when destroyed.
class Mapped {
 public:
  static std::optional<Mapped> map(int fd, size_t size, uint64_t from = 0);
  Mapped(Mapped&& other) noexcept
      : area_(other.area_), length_(other.length_), skip_(other.skip_), size_(other.size_) {
    other.area_ = nullptr;
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  Mapped& operator=(Mapped&&) = delete;
  ~Mapped();

  std::string_view text() const { return {static_cast<const char*>(area_) + skip_, size_}; }

 private:
  Mapped(void* area, size_t length, size_t skip, size_t size)
      : area_(area), length_(length), skip_(skip), size_(size) {}
  void* area_;
  size_t length_;
  size_t skip_;  // from the start of the page that holds the first byte
  size_t size_;
};

}  // namespace corvane

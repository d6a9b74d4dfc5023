#include "base/mapped.h"

#include <sys/mman.h>
#include <unistd.h>

namespace corvane {

std::optional<Mapped> Mapped::map(int fd, size_t size, uint64_t from) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // A mapping of a file starts on one of its pages.
  const auto skip = static_cast<size_t>(from % page);
  const size_t span = skip + size;
  // Zeros beyond the part: the rest of its last page, and a page more where it ends on one's end.
  const size_t length = (span / page + 1) * page;
  void* area = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return std::nullopt;
  if (size > 0 && ::mmap(area, span, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
                         static_cast<off_t>(from - skip)) == MAP_FAILED) {
    ::munmap(area, length);
    return std::nullopt;
  }
  return Mapped(area, length, skip, size);
}

Mapped::~Mapped() {
  if (area_) ::munmap(area_, length_);
}

}  // namespace corvane

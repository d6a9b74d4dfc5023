#include "base/ending.h"

#include <new>
#include <utility>

#include "base/escape.h"

namespace corvane {

Ending notsupported(std::string diagnostic) {
  return Ending{EXIT_NOANSWER, std::string(NOTSUPPORTED) + "\n", std::move(diagnostic)};
}

Ending unhandled(const std::string& what) {
  return Ending{EXIT_NOANSWER, "", "corvane: " + oneline(what) + "\n"};
}

std::string mergedtext(const Ending& ending) {
  if (ending.status == EXIT_ANSWER) return ending.err + ending.out;
  const std::string marker = std::string(NOTSUPPORTED) + "\n";
  if (ending.out == marker && ending.err.empty()) return marker;
  std::string text = NOTSUPPORTED;
  text += '\0';
  text += ending.err;
  if (ending.out != marker) text += ending.out;
  return text;
}

namespace {

constexpr std::string_view CUT = "...\n";

// `text` in at most `room` bytes, its cut end on a character boundary of UTF-8.
void cut(std::string& text, size_t room) {
  if (text.size() <= room) return;
  size_t keep = room > CUT.size() ? room - CUT.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  text += CUT;
}

}  // namespace

Ending cutshort(Ending ending, size_t bytes) {
  // The standard output holds the marker or "HTTP GET Failed", a line that matters more than
  // the end of a long diagnostic.
  cut(ending.out, bytes / 2);
  cut(ending.err, bytes - ending.out.size());
  return ending;
}

Ending endingof(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const Ending& ending) {
    return ending;
  } catch (const std::bad_alloc&) {
    return unhandled("out of memory");
  } catch (const std::exception& e) {
    return unhandled(e.what());
  }
}

}  // namespace corvane

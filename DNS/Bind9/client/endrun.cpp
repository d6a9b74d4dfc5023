#include "endrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"

namespace corvane {

namespace {

// Standard output and standard error lead to the same pipe or file, and no person reads
// them at a terminal: their reader cannot tell one from the other.
bool onestream() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino && !::isatty(STDOUT_FILENO);
}

}  // namespace

// Raw write(2): the run prints at most a few lines, once, so stdio buffering buys nothing,
// and a pipe that closes early must not turn into a signal-driven end with another status.
void endrun(const Ending& ending) {
  bool delivered;
  if (ending.status != EXIT_ANSWER && onestream()) {
    delivered = writeall(STDOUT_FILENO, mergedtext(ending)) == 0;
  } else {
    writeall(STDERR_FILENO, ending.err);
    delivered = writeall(STDOUT_FILENO, ending.out) == 0;
  }
  // An answer that did not reach the agent is no answer.
  _exit(delivered || ending.status != EXIT_ANSWER ? ending.status : EXIT_NOANSWER);
}

}  // namespace corvane

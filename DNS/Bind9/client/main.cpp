// corvane: answers one question about a BIND 9 server's statistics per run.
//
// The run: read the command line, settle the channel, answer from the cache file when it is fresh,
// otherwise have the XML statistics fetched, reduced to the document and cached; then answer.

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "acquire/extract.h"
#include "acquire/httpclient.h"
#include "answer.h"
#include "base/bounds.h"
#include "commandline.h"
#include "endrun.h"
#include "store/cache.h"
#include "store/document.h"
#include "store/obtain.h"

using namespace corvane;

// The statistics fetched and reduced to a document, by `deadline`. The body goes to the
// extraction as it arrives and is never held.
static Document fetchdocument(const Channel& channel, Deadline deadline) {
  Extraction extraction;
  fetchstatistics(channel, limitsuntil(deadline), [&](std::string_view piece) { extraction.feed(piece); });
  // Versions 0 and 1 give a document of empty sections, cached all the same: a server that
  // publishes one costs one fetch a minute like any other, not one fetch per poll.
  return extraction.finish();
}

int main(int argc, char** argv) {
  // A reader that goes away, or a limit on file sizes, must not end the run by a signal: the
  // status has to stay honest, and a write that fails says why.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    Args args = parsecommandline(std::vector<std::string>(argv + 1, argv + argc),
                                 argc > 0 ? argv[0] : "corvane", helpwidth());
    // Each port has a cache file of its own.
    Channel channel = settlechannel(args);
    Reading reading = obtain(cachefor(JSONFILE, channel.port), channel.name, readsof(args),
                             [&channel](Deadline deadline) { return fetchdocument(channel, deadline); });
    endrun(answerquery(args, reading, WallClock::now()));
  } catch (...) {
    endrun(endingof(std::current_exception()));
  }
}

// corvane: answers one question about a BIND 9 server's statistics per run.
//
// The run: read the command line, settle the port, answer from the cache file when it is fresh,
// otherwise have the XML statistics fetched, reduced to the document and cached; then answer.

#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "acquire/extract.h"
#include "acquire/httpclient.h"
#include "acquire/schema.h"
#include "acquire/xmltree.h"
#include "answer.h"
#include "base/bounds.h"
#include "base/port.h"
#include "commandline.h"
#include "endrun.h"
#include "store/cache.h"
#include "store/document.h"
#include "store/obtain.h"

using namespace corvane;

// The statistics fetched and reduced to a document, by `deadline`.
static Document fetchdocument(const std::string& port, Deadline deadline) {
  // The body goes to the parser as it arrives and is never held, the tree keeps only what the
  // extractors read, and of a schema 3 document the zones are read as they come: what a fetch
  // holds is little more than the document it makes.
  StreamedZones zones;
  TreeBuilder parser(zonecut(zones), extractedpaths());
  fetchstatistics(port, limitsuntil(deadline), [&](std::string_view piece) { parser.feed(piece); });
  Detected found = detectversion(parser.finish());
  Document doc = newdocument();
  if (found.version == 2) extractversion2(found.tree, found.root, doc);
  if (found.version == 3) extractversion3(found.tree, found.root, doc, zones);
  // Versions 0 and 1 pass detection although neither extractor knows them: their document
  // stays empty and is cached all the same, so that a server that publishes one costs one
  // fetch a minute like any other, not one fetch per poll.
  return doc;
}

// Each port has a cache of its own; a port text that names no port has none, and the fetch
// says what is wrong with it.
static Reading obtainfor(const std::string& port, const Need& need) {
  std::optional<unsigned> number = tcpport(port);
  if (!number) fetchstatistics(port);
  return obtain(cachefor(JSONFILE, number.value()), channelname(port), need,
                [&port](Deadline deadline) { return fetchdocument(port, deadline); });
}

int main(int argc, char** argv) {
  // A reader that goes away, or a limit on file sizes, must not end the run by a signal: the
  // status has to stay honest, and a write that fails says why.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    Args args = parsecommandline(std::vector<std::string>(argv + 1, argv + argc),
                                 argc > 0 ? argv[0] : "corvane", helpwidth());
    std::string port = settleport(args);
    Reading reading = obtainfor(port, readsof(args));
    endrun(answerquery(args, reading));
  } catch (...) {
    endrun(endingof(std::current_exception()));
  }
}

#include "acquire/xmlparser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "base/bounds.h"
#include "base/ending.h"

namespace corvane {

namespace {

// Expat joins a namespace URI and a local name with this character. No XML 1.0 document can
// hold U+0001, so it never occurs inside a URI and the split is unambiguous.
constexpr char NSSEP = '\x01';

// What gathers in expat's buffer before it parses: a call per network read would cost a
// call's overhead per few bytes.
constexpr size_t PARSEPIECE = size_t{1} << 16;

struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

std::string_view qualified(const char* raw, std::string& scratch) {
  std::string_view name(raw);
  size_t sep = name.find(NSSEP);
  if (sep == std::string_view::npos) return name;
  scratch.clear();
  scratch += '{';
  scratch.append(name.substr(0, sep));
  scratch += '}';
  scratch.append(name.substr(sep + 1));
  return scratch;
}

struct XmlParser::State {
  XmlHandler& handler;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser;
  std::exception_ptr thrown;
  size_t depth = 0;
  char* buffer = nullptr;  // expat's, for the piece that gathers
  size_t room = 0;         // of `buffer`
  size_t filled = 0;       // of `room`
  uint64_t parsed = 0;     // bytes handed to expat
  uint64_t pending = 0;    // of them, the unfinished token that expat holds

  explicit State(XmlHandler& h) : handler(h), parser(XML_ParserCreateNS(nullptr, NSSEP)) {
    if (!parser) throw std::bad_alloc();
    XML_Parser p = parser.get();
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, onstart, onend);
    XML_SetCharacterDataHandler(p, ontext);
    // No external entity handler is set, so no external entity is ever read, and the external
    // DTD subset is not even looked at. Expat's own limits (output past 8 MiB may not exceed a
    // hundred times the input) stop an entity bomb early; the handler's budget stops the rest.
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  }

  // Nothing may unwind through expat's C frames: the exception is kept and the parser stopped.
  // Once stopped, expat may still report the end of the element it stopped in (or more): the
  // handler no longer matches what it reports, so nothing is passed on.
  template <class Step>
  static void guarded(void* user, Step step) {
    auto& s = *static_cast<State*>(user);
    if (s.thrown) return;
    try {
      step(s);
    } catch (...) {
      s.thrown = std::current_exception();
      XML_StopParser(s.parser.get(), XML_FALSE);
    }
  }

  static void XMLCALL onstart(void* user, const XML_Char* name, const XML_Char** attributes) {
    guarded(user, [&](State& s) {
      // Expat keeps each open element's name and bindings, whatever the handler keeps.
      if (++s.depth > MAXXMLDEPTH)
        throw Failure("the XML document nests elements more than " + std::to_string(MAXXMLDEPTH) +
                      " deep");
      s.handler.start(name, attributes);
    });
  }

  static void XMLCALL onend(void* user, const XML_Char*) {
    guarded(user, [&](State& s) {
      --s.depth;
      s.handler.end();
    });
  }

  static void XMLCALL ontext(void* user, const XML_Char* text, int length) {
    guarded(user, [&](State& s) { s.handler.text(std::string_view(text, static_cast<size_t>(length))); });
  }

  [[noreturn]] void fault() {
    XML_Parser p = parser.get();
    if (thrown) std::rethrow_exception(thrown);
    if (XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    throw Failure("XML not well formed: " + std::string(XML_ErrorString(XML_GetErrorCode(p))) +
                  " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                  std::to_string(XML_GetCurrentColumnNumber(p) + 1));
  }

  // Expat 2.5 scans an unfinished token again from its start whenever more bytes come, which
  // makes one long token cost the square of its length. It is parsed again only once as many
  // new bytes as it holds have gathered, which keeps the cost linear, and no token may grow
  // past MAXTOKENBYTES, which keeps expat's buffer small.
  void parse(bool final) {
    XML_Parser p = parser.get();
    handler.parsing(parsed + filled);
    bool done = room == 0 ? XML_Parse(p, "", 0, final) == XML_STATUS_OK
                          : XML_ParseBuffer(p, static_cast<int>(filled), final) == XML_STATUS_OK;
    parsed += filled;
    room = filled = 0;
    if (!done) fault();
    XML_Index at = XML_GetCurrentByteIndex(p);
    pending = at < 0 ? parsed : parsed - static_cast<uint64_t>(at);
    if (pending > MAXTOKENBYTES)
      throw Failure("the XML document holds a token longer than " +
                    std::to_string(MAXTOKENBYTES >> 20) + " MiB at line " +
                    std::to_string(XML_GetCurrentLineNumber(p)));
  }

  void feed(std::string_view bytes) {
    while (!bytes.empty()) {
      if (room == 0) {
        // Parsed again once as many new bytes as the token holds have come, and no later than
        // the bytes that may take it past its bound.
        size_t want = std::max<uint64_t>(PARSEPIECE, std::min(pending, MAXTOKENBYTES + 1 - pending));
        buffer = static_cast<char*>(XML_GetBuffer(parser.get(), static_cast<int>(want)));
        if (!buffer) fault();
        room = want;
      }
      size_t n = std::min(room - filled, bytes.size());
      std::memcpy(buffer + filled, bytes.data(), n);
      filled += n;
      bytes.remove_prefix(n);
      if (filled == room) parse(false);
    }
  }
};

XmlParser::XmlParser(XmlHandler& handler) : state_(std::make_unique<State>(handler)) {}

XmlParser::~XmlParser() = default;

void XmlParser::feed(std::string_view bytes) { state_->feed(bytes); }

void XmlParser::finish() { state_->parse(true); }

}  // namespace corvane

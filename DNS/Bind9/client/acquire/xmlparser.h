// One XML 1.0 document parsed by expat as its bytes arrive, its elements handed on as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

/// The longest single token (a start tag with its attributes, a comment, a declaration) that a
/// parse takes. BIND's longest is the start tag of a zone, under 2 KiB.
inline constexpr size_t MAXTOKENBYTES = size_t{4} << 20;

/// What a parse hands on. Names come as expat gives them, "uri\x01local" in a namespace
/// (qualified reads them); attributes as a null-terminated list of name and value. A handler
/// may throw: the parse then stops, and feed or finish throws the same.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  /// The parser is about to parse what it was handed so far, `bytes` in all.
  virtual void parsing(uint64_t bytes) = 0;
  virtual void start(const char* name, const char** attributes) = 0;
  /// Character data, in pieces of any size; entity and character references resolved.
  virtual void text(std::string_view piece) = 0;
  virtual void end() = 0;
};

/// An element's or attribute's name from expat, as a tree names it: "{uri}local" in a
/// namespace (`scratch` then holds it), the name itself otherwise.
std::string_view qualified(const char* raw, std::string& scratch);

/// A parse fed in pieces of any size; only expat's own buffer is held. External entities and
/// external DTDs are never loaded; entity expansion is bounded, and so are a token's length
/// (MAXTOKENBYTES) and the depth of elements (MAXXMLDEPTH). What is not one well-formed
/// document throws Failure with expat's reason, line and column, from the piece that shows it
/// or from finish.
class XmlParser {
 public:
  explicit XmlParser(XmlHandler& handler);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  void feed(std::string_view bytes);
  /// After the last bytes.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane

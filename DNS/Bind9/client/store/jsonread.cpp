#include "store/jsonread.h"

// The reader scans the runs of plain characters in a string sixteen bytes at a time where the
// text is in memory and ends in a NUL byte; SSE2 is in every x86-64 processor.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <cstring>
#include <memory>

#include "base/ending.h"

namespace corvane {

namespace {

const Selection* memberselection(const Selection& part, std::string_view name, size_t index) {
  if (part.whole) return &part;
  if (part.first && index > 0) return nullptr;
  for (const MemberSelection& pick : part.members)
    if (name == pick.key) return pick.part;
  return part.other;
}

/// Builds values from the reader's events on an explicit stack, so that nesting costs heap,
/// not call stack. The members of an open object gather in a buffer of its depth, which keeps
/// its capacity from one object to the next; a closed object's map is then allocated once, at
/// its final size. What the Selection leaves out costs no allocation at all.
struct ValueBuilder {
  struct Level {
    bool object = false;
    const Selection* part = nullptr;   // how its members are built; null: the level is left out
    const Selection* next = nullptr;   // how the value that comes next is built; null: left out
    size_t count = 0;             // members seen
    corvane::Key name;            // of the member whose value comes next
    std::vector<Member> members;  // of an object, in the order read
    std::vector<Value> elements;  // of an array
  };
  explicit ValueBuilder(const Selection& top, Layout* layout = nullptr, std::function<size_t()> tell = {})
      : top(&top), layout(layout), tell(std::move(tell)) {}

  const Selection* top;
  Layout* layout;  // null: where values stand is not noted
  std::function<size_t()> tell;  // where the reader stands in the text
  std::vector<Level> levels;
  size_t depth = 0;
  Value root;
  bool toodeep = false;

  // A value of the top object's members (depth 1) or of theirs (depth 2) begins at `begin`,
  // UNKNOWN for a scalar, whose event comes once it is read.
  void began(size_t begin) {
    if (!layout) return;
    Layout::Span span{begin, begin == Layout::Span::UNKNOWN ? begin : Layout::Span::UNKNOWN};
    if (depth == 1) {
      layout->members.push_back(span);
      layout->inner.emplace_back();
    } else if (depth == 2 && !layout->inner.empty()) {
      layout->inner.back().push_back(span);
    }
  }
  // The object or array just closed, now at depth `depth`, ends here.
  void ended() {
    if (!layout) return;
    if (depth == 1 && !layout->members.empty())
      layout->members.back().end = tell();
    else if (depth == 2 && !layout->inner.empty() && !layout->inner.back().empty())
      layout->inner.back().back().end = tell();
  }

  // How the value that begins now is built, or null.
  const Selection* upcoming() const { return depth == 0 ? top : levels[depth - 1].next; }

  bool add(Value&& value) {
    if (depth == 0) {
      root = std::move(value);
      return true;
    }
    Level& level = levels[depth - 1];
    if (!level.next) return true;
    if (level.object)
      level.members.push_back(Member{std::move(level.name), std::move(value)});
    else
      level.elements.push_back(std::move(value));
    return true;
  }
  // Scalars that are left out are not even made.
  template <class Make>
  bool scalar(Make make) {
    began(Layout::Span::UNKNOWN);
    return upcoming() ? add(make()) : true;
  }
  bool enter(bool object) {
    if (depth >= MAXDEPTH) {
      toodeep = true;
      return false;
    }
    if (layout) began(tell() - 1);  // the bracket is read
    const Selection* part = upcoming();
    if (levels.size() == depth) levels.emplace_back();
    Level& level = levels[depth++];
    level.object = object;
    level.part = part;
    // An array is built whole or not at all.
    level.next = object ? nullptr : part ? &EVERYTHING : nullptr;
    level.count = 0;
    return true;
  }

  bool Null() { return scalar([] { return Value(); }); }
  bool Bool(bool b) { return scalar([&] { return Value(RawJson{b ? "true" : "false"}); }); }
  // With numbers read as strings only RawNumber is called; these keep the handler complete.
  bool Int(int i) { return scalar([&] { return Value(RawJson{std::to_string(i)}); }); }
  bool Uint(unsigned u) { return scalar([&] { return Value(RawJson{std::to_string(u)}); }); }
  bool Int64(int64_t i) { return scalar([&] { return Value(RawJson{std::to_string(i)}); }); }
  bool Uint64(uint64_t u) { return scalar([&] { return Value(RawJson{std::to_string(u)}); }); }
  bool Double(double d) { return scalar([&] { return Value(RawJson{std::to_string(d)}); }); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return scalar([&] { return Value(RawJson{std::string(s, n)}); });
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return scalar([&] { return Value(std::string(s, n)); });
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    Level& level = levels[depth - 1];
    level.next = level.part ? memberselection(*level.part, std::string_view(s, n), level.count) : nullptr;
    ++level.count;
    if (level.next) level.name.text.assign(s, n);
    return true;
  }
  bool StartObject() { return enter(true); }
  bool EndObject(rapidjson::SizeType) {
    Level& level = levels[--depth];
    ended();
    if (!level.part) return true;
    std::vector<Member>& members = level.members;
    Map map;
    map.reserve(members.size());
    // Map::set, not a plain copy: a name given twice keeps its first place and last value.
    for (Member& m : members) map.set(std::move(m.key), std::move(m.value));
    members.clear();
    return add(Value(std::move(map)));
  }
  bool StartArray() { return enter(false); }
  bool EndArray(rapidjson::SizeType) {
    Level& level = levels[--depth];
    ended();
    if (!level.part) return true;
    std::vector<Value>& elements = level.elements;
    Array array(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    elements.clear();
    return add(Value(std::move(array)));
  }
};

std::string whyinvalid(rapidjson::ParseErrorCode code, std::string_view text, size_t offset) {
  using namespace rapidjson;
  bool blank = text.find_first_not_of(" \t\n\r") == std::string_view::npos;
  if (blank) return "the text is empty";
  if (offset >= text.size()) return "the text ends before the value does";
  unsigned char at = static_cast<unsigned char>(text[offset]);
  if (at == 0) return "a NUL byte";
  switch (code) {
    case kParseErrorDocumentRootNotSingular: return "text after the value";
    case kParseErrorValueInvalid: return "not a JSON value";
    case kParseErrorObjectMissName: return "a member name expected";
    case kParseErrorObjectMissColon: return "':' expected";
    case kParseErrorObjectMissCommaOrCurlyBracket: return "',' or '}' expected";
    case kParseErrorArrayMissCommaOrSquareBracket: return "',' or ']' expected";
    case kParseErrorStringUnicodeEscapeInvalidHex: return "a \\u escape without four hex digits";
    case kParseErrorStringUnicodeSurrogateInvalid: return "a UTF-16 surrogate without its pair";
    case kParseErrorStringEscapeInvalid:
      // The reader gives this code for a raw control character as well.
      return at < 0x20 ? "a control character inside a string" : "an invalid escape";
    case kParseErrorNumberTooBig: return "a number too large";
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return "a malformed number";
    default: return "not valid JSON";
  }
}


// Recursive descent: faster than the reader's iterative mode, and as safe, since the builder
// stops the reader at MAXDEPTH before the recursion can go deeper. The reader takes a bracket
// before it reports it, which is where ValueBuilder::enter finds the value's first byte.
constexpr unsigned FLAGS = rapidjson::kParseNumbersAsStringsFlag;

// The text that a Pull delivers, to the reader, a chunk at a time: a large cache file is never
// in memory whole, which costs more in page faults than reading it does.
class PullStream {
 public:
  using Ch = char;
  explicit PullStream(const Pull& pull) : pull_(pull), buffer_(new char[CHUNK]) {
    current_ = end_ = buffer_.get();
    fill();
  }

  Ch Peek() const { return *current_; }
  Ch Take() {
    Ch c = *current_;
    if (current_ != end_ && ++current_ == end_) fill();
    return c;
  }
  size_t Tell() const { return counted_ + static_cast<size_t>(current_ - buffer_.get()); }
  /// Whether the text has ended here, not at a NUL byte.
  bool ended() const { return current_ == end_; }

  // The reader writes nothing to an input stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  static constexpr size_t CHUNK = 64 << 10;

  void fill() {
    counted_ += static_cast<size_t>(end_ - buffer_.get());
    size_t n = ended_ ? 0 : pull_(buffer_.get(), CHUNK - 1);
    ended_ = n == 0;
    current_ = buffer_.get();
    end_ = current_ + n;
    *end_ = '\0';  // what the reader takes for the end
  }

  const Pull& pull_;
  std::unique_ptr<char[]> buffer_;
  char* current_ = nullptr;
  char* end_ = nullptr;
  size_t counted_ = 0;
  bool ended_ = false;
};

}  // namespace

std::optional<Value> readjson(const Pull& pull, const Selection& part, Layout* layout) {
  PullStream stream(pull);
  rapidjson::Reader reader;
  ValueBuilder builder(part, layout, [&stream] { return stream.Tell(); });
  rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, builder);
  if (result.IsError() || builder.toodeep || !stream.ended()) return std::nullopt;
  return std::move(builder.root);
}

std::optional<Value> readjson(std::string_view text, const Selection& part, Layout* layout) {
  rapidjson::StringStream stream(text.data());
  rapidjson::Reader reader;
  ValueBuilder builder(part, layout, [&stream] { return stream.Tell(); });
  rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, builder);
  // The reader takes a NUL byte inside the text for its end.
  if (result.IsError() || builder.toodeep || stream.Tell() != text.size()) return std::nullopt;
  return std::move(builder.root);
}

Value readjson(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  ValueBuilder builder(EVERYTHING);
  rapidjson::ParseResult result = reader.Parse<FLAGS>(stream, builder);
  std::string why;
  size_t offset = result.Offset();
  if (builder.toodeep) {
    why = "nesting deeper than " + std::to_string(MAXDEPTH) + " levels";
  } else if (result.IsError()) {
    why = whyinvalid(result.Code(), text, offset);
  } else if (stream.Tell() != text.size()) {
    // The reader takes a NUL byte for the end of the text.
    why = "text after the value";
    offset = stream.Tell();
  } else {
    return std::move(builder.root);
  }
  throw Failure("invalid JSON: " + why + " at offset " + std::to_string(offset));
}

}  // namespace corvane

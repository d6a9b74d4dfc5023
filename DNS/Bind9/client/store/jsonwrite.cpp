#include "store/jsonwrite.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace corvane {

namespace {

// Bytes written as themselves: printable ASCII less the quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

void escape16(unsigned unit, std::string& out) {
  static constexpr char HEX[] = "0123456789abcdef";
  char e[6] = {'\\', 'u', HEX[(unit >> 12) & 15], HEX[(unit >> 8) & 15], HEX[(unit >> 4) & 15],
               HEX[unit & 15]};
  out.append(e, 6);
}

// Where the run of plain bytes that starts at s[i] ends. Discovery writes ten thousand names
// and more, nearly all of them plain: sixteen bytes are judged at a time where SSE2 is.
size_t plainrun(std::string_view s, size_t i) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'),
                backslash = _mm_set1_epi8('\\'), del = _mm_set1_epi8(0x7f);
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Compared as signed bytes, everything from 0x80 up is below the space as well.
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (int mask = _mm_movemask_epi8(special)) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (i < s.size() && PLAIN[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The code point of the well-formed UTF-8 sequence at s[i], and its length; 0 for a byte that
// starts none (overlong forms, encoded surrogates and code points above U+10FFFF included).
size_t decodeutf8(std::string_view s, size_t i, unsigned& code) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = at(0);
  if (c >= 0xc2 && c <= 0xdf && continuation(at(1))) {
    code = (c & 0x1f) << 6 | (at(1) & 0x3f);
    return 2;
  }
  if (c >= 0xe0 && c <= 0xef && continuation(at(1)) && continuation(at(2))) {
    code = (c & 0x0f) << 12 | (at(1) & 0x3f) << 6 | (at(2) & 0x3f);
    return code >= 0x800 && (code < 0xd800 || code > 0xdfff) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4 && continuation(at(1)) && continuation(at(2)) &&
      continuation(at(3))) {
    code = (c & 0x07) << 18 | (at(1) & 0x3f) << 12 | (at(2) & 0x3f) << 6 | (at(3) & 0x3f);
    return code >= 0x10000 && code <= 0x10ffff ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool plaintext(std::string_view text) { return plainrun(text, 0) == text.size(); }

bool writtenmembers(std::string_view text, const std::function<void(const WrittenMember&)>& each) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  const size_t last = text.size() - 1;
  if (last == 1) return true;
  // A plain text in quotes at `i`: where it ends, past its closing quote; 0 where there is none.
  auto quoted = [&](size_t i, std::string_view& inner) -> size_t {
    if (i >= last || text[i] != '"') return 0;
    size_t end = plainrun(text, i + 1);
    if (end >= last || text[end] != '"') return 0;
    inner = text.substr(i + 1, end - i - 1);
    return end + 1;
  };
  for (size_t i = 1;;) {
    WrittenMember member;
    i = quoted(i, member.key);
    if (i == 0 || text.compare(i, 2, ": ") != 0) return false;
    i += 2;
    if (text.compare(i, 4, "null") == 0) {
      i += 4;
    } else {
      std::string_view value;
      if ((i = quoted(i, value)) == 0) return false;
      member.text = value;
    }
    each(member);
    if (i == last) return true;
    if (text.compare(i, 2, ", ") != 0) return false;
    i += 2;
  }
}

bool writtenmap(std::string_view text) {
  std::vector<std::string_view> keys;
  if (!writtenmembers(text, [&keys](const WrittenMember& m) { keys.push_back(m.key); }))
    return false;
  // A key written twice reads back once.
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

void writetext(std::string_view s, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    i = plainrun(s, i);
    out.append(s.data() + run, i - run);
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* shortform = nullptr;
    switch (c) {
      case '"': shortform = "\\\""; break;
      case '\\': shortform = "\\\\"; break;
      case '\b': shortform = "\\b"; break;
      case '\t': shortform = "\\t"; break;
      case '\n': shortform = "\\n"; break;
      case '\f': shortform = "\\f"; break;
      case '\r': shortform = "\\r"; break;
    }
    if (shortform) {
      out.append(shortform, 2);
      ++i;
      continue;
    }
    unsigned code = c;
    size_t len = c < 0x80 ? 1 : decodeutf8(s, i, code);
    if (len == 0) {
      // Not UTF-8 (only a foreign file gives such bytes): the byte stands for itself, so
      // the text stays ASCII.
      len = 1;
      code = c;
    }
    if (code > 0xffff) {
      code -= 0x10000;
      escape16(0xd800 | code >> 10, out);
      escape16(0xdc00 | (code & 0x3ff), out);
    } else {
      escape16(code, out);
    }
    i += len;
  }
  out += '"';
}

namespace {

// Hands `out` to `drain` whenever it holds a chunk, so that a large text never sits whole in
// memory beside the document it comes from, and keeps count of where in the text it stands.
struct Drain {
  const std::function<void(std::string&)>* drain = nullptr;
  size_t chunk = 0;
  size_t drained = 0;  // bytes handed on so far

  void operator()(std::string& out) {
    if (drain && out.size() >= chunk) {
      drained += out.size();
      (*drain)(out);
    }
  }
  size_t at(const std::string& out) const { return drained + out.size(); }
};

void writemap(const Map& map, std::string& out, Drain& drain, Layout* layout = nullptr,
              std::vector<Layout::Span>* spans = nullptr);

void writevalue(const Value& value, std::string& out, Drain& drain) {
  if (value.isnull()) {
    out += "null";
  } else if (const std::string* text = value.text()) {
    writetext(*text, out);
  } else if (const Map* map = value.map()) {
    writemap(*map, out, drain);
  } else if (const Array* array = value.array()) {
    out += '[';
    bool first = true;
    for (const Value& element : *array) {
      if (!first) out += ", ";
      first = false;
      writevalue(element, out, drain);
      drain(out);
    }
    out += ']';
  } else {
    out += value.rawjson()->text;
  }
}

// Recursion is bounded: the program's own values are three levels deep, and readjson refuses
// anything deeper than MAXDEPTH. With a layout, where each member's value stands is noted, and
// in `spans` where the values of a map's own members do.
void writemap(const Map& map, std::string& out, Drain& drain, Layout* layout,
              std::vector<Layout::Span>* spans) {
  out += '{';
  bool first = true;
  for (const Member& member : map.members()) {
    if (!first) out += ", ";
    first = false;
    writetext(member.key.null ? std::string_view("null") : std::string_view(member.key.text),
              out);
    out += ": ";
    size_t begin = drain.at(out);
    if (layout && member.value.map()) {
      layout->inner.emplace_back();
      writemap(*member.value.map(), out, drain, nullptr, &layout->inner.back());
    } else {
      if (layout) layout->inner.emplace_back();
      writevalue(member.value, out, drain);
    }
    if (layout) layout->members.push_back({begin, drain.at(out)});
    if (spans) spans->push_back({begin, drain.at(out)});
    drain(out);
  }
  out += '}';
}

}  // namespace

void writejson(const Map& map, std::string& out, const std::function<void(std::string&)>& drain,
               size_t chunk, Layout* layout) {
  Drain into{&drain, chunk};
  writemap(map, out, into, layout);
  if (!out.empty()) drain(out);
}

std::string writejson(const Value& value) {
  std::string out;
  Drain none;
  writevalue(value, out, none);
  return out;
}

std::string writejson(const Map& map) {
  std::string out;
  out.reserve(4096);
  Drain none;
  writemap(map, out, none);
  return out;
}

}  // namespace corvane

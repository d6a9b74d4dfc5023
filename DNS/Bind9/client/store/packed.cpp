#include "store/packed.h"

#include "store/jsonread.h"
#include "store/jsonwrite.h"

namespace corvane {

Value packed(const Map& map) {
  std::string text = writejson(map);
  text.shrink_to_fit();  // kept for the run: the writer's room would be most of it
  return Value(RawJson{std::move(text)});
}

void unpack(Value& value) {
  const RawJson* raw = value.rawjson();
  // The numbers and words of a foreign file never begin with a brace.
  if (raw && !raw->text.empty() && raw->text.front() == '{') value = readjson(raw->text);
}

}  // namespace corvane

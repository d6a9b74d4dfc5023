/*
 * Picks the zones whose values hold counters and lays their names end to end in one shared text.
 */
#include "store/zonenames.h"

namespace corvane {

bool holdscounters(const Value& zone) {
  if (const Map* counters = zone.map()) return !counters->empty();
  const RawJson* packed = zone.rawjson();
  // Packed "{}" is an empty map, so only longer text opening with a brace counts.
  return packed && packed->text.size() > 2 && packed->text.front() == '{';
}

ZoneNames countedzones(const Map& zones) {
  struct Texts {
    std::string bytes, ends;
  };
  auto texts = std::make_shared<Texts>();
  ZoneNames names;
  size_t count = 0;
  for (const Member& zone : zones.members()) {
    if (!holdscounters(zone.value)) continue;
    // Null flags grow only once a null key appears; the resize after the loop pads them to the
    // name count.
    if (zone.key.null) {
      names.null.resize(count + 1);
      names.null.back() = true;
    }
    texts->bytes += zone.key.text.view();
    auto end = static_cast<uint32_t>(texts->bytes.size());
    texts->ends.append(reinterpret_cast<const char*>(&end), sizeof end);
    ++count;
  }
  if (!names.null.empty()) names.null.resize(count);
  names.bytes = texts->bytes;
  names.ends = texts->ends;
  names.holder = std::move(texts);
  return names;
}

}  // namespace corvane

/*
 * Hashes token counts and usage records by folding each field's standard hash into one seed, in a
 * fixed order, so records equal by content hash alike.
 */
#include "core/records/usage_record.h"

namespace {

// Folds one hash into `seed`; the shifts of the seed make the result depend on the order of the
// calls.
inline void mix(size_t& seed, size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

size_t std::hash<zarnivel::Tokens>::operator()(const zarnivel::Tokens& t) const noexcept {
  size_t seed = 0;
  for (int64_t v : {t.input, t.output, t.write5m, t.write1h, t.cacheRead}) {
    mix(seed, std::hash<int64_t>{}(v));
  }
  return seed;
}

size_t std::hash<zarnivel::UsageRecord>::operator()(const zarnivel::UsageRecord& r) const noexcept {
  size_t seed = 0;
  mix(seed, std::hash<zarnivel::SharedText>{}(r.key));  // as the string's hash
  // The date is hashed as a double with -0 made 0, as the cost is below.
  mix(seed, std::hash<double>{}(r.date == 0 ? 0.0 : r.date));
  mix(seed, std::hash<zarnivel::SharedText>{}(r.model));
  mix(seed, std::hash<zarnivel::Tokens>{}(r.tokens));
  mix(seed, std::hash<double>{}(r.cost == 0 ? 0.0 : r.cost));  // 0 and -0 hash alike
  mix(seed, std::hash<zarnivel::SharedText>{}(r.project));
  mix(seed, std::hash<zarnivel::SharedText>{}(r.session));
  mix(seed, std::hash<zarnivel::SharedText>{}(r.prompt));
  return seed;
}

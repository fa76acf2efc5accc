/*
 * Reports whether a needle occurs in a haystack. On x86-64 it uses the AVX2 loop when the CPU has
 * AVX2 and the SSE2 loop otherwise; on other targets it uses a plain memcmp scan. Each vector loop
 * picks two probe positions, tests a block of start positions at once, confirms candidates with
 * memcmp and leaves the tail to scalarContains.
 */
#include "core/scan/byte_search.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Search by two probe bytes: compare a block of candidate positions at once
// against two of the needle's bytes, chosen to be rare in log text, then confirm
// the few positions where both match.

namespace zarnivel {

namespace {

// Bytes by how common they are in JSON log text, most common first.
constexpr std::string_view kCommonBytes = " e\"taoinsrhldcu:,mfpgwyb_";

// Bytes absent from the list score 0, the rarest of all; ' ' scores 25 and '_' scores 1.
size_t commonness(char c) {
  const size_t at = kCommonBytes.find(c);
  return at == std::string_view::npos ? 0 : kCommonBytes.size() - at;
}

struct Probes {
  size_t a = 0;
  size_t b = 1;
};

// The two positions of the needle holding its rarest bytes, a before b.
Probes chooseProbes(std::string_view needle) {
  // Ties keep the earlier position. For example, in "model" the scores are m 8, o 20, d 13, e 24
  // and l 14, so best is 0 (m), second is 2 (d) and the probes are {0, 2}.
  size_t best = 0;
  for (size_t i = 1; i < needle.size(); ++i) {
    if (commonness(needle[i]) < commonness(needle[best])) best = i;
  }
  // The second pick starts at a position other than best. This is always possible because
  // containsBytes rejects needles shorter than two bytes.
  size_t second = best == 0 ? 1 : 0;
  for (size_t i = 0; i < needle.size(); ++i) {
    if (i != best && commonness(needle[i]) < commonness(needle[second])) second = i;
  }
  return best < second ? Probes{best, second} : Probes{second, best};
}

bool scalarContains(const char* s, size_t n, std::string_view needle, size_t from) {
  const size_t k = needle.size();
  for (size_t i = from; i + k <= n; ++i) {
    if (std::memcmp(s + i, needle.data(), k) == 0) return true;
  }
  return false;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) bool avx2Contains(const char* s, size_t n,
                                                  std::string_view needle) {
  const size_t k = needle.size();
  const Probes p = chooseProbes(needle);
  const __m256i first = _mm256_set1_epi8(needle[p.a]);
  const __m256i second = _mm256_set1_epi8(needle[p.b]);
  size_t i = 0;
  // The loop runs while all 32 starts i..i+31 leave room for the needle (i+31+k <= n). Both loads
  // then end at byte i+k+30 or earlier, inside the haystack.
  for (; i + k + 32 <= n + 1; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + p.a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + p.b));
    // Lane j is set only when both probe bytes match for a start at i+j.
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(x, first), _mm256_cmpeq_epi8(y, second))));
    while (mask != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit, needle.data(), k) == 0) return true;
      // Clears the lowest set bit to move on to the next candidate.
      mask &= mask - 1;
    }
  }
  return scalarContains(s, n, needle, i);
}

bool sse2Contains(const char* s, size_t n, std::string_view needle) {
  const size_t k = needle.size();
  const Probes p = chooseProbes(needle);
  const __m128i first = _mm_set1_epi8(needle[p.a]);
  const __m128i second = _mm_set1_epi8(needle[p.b]);
  size_t i = 0;
  for (; i + k + 16 <= n + 1; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + p.a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + p.b));
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second))));
    while (mask != 0) {
      const auto bit = static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(s + i + bit, needle.data(), k) == 0) return true;
      mask &= mask - 1;
    }
  }
  return scalarContains(s, n, needle, i);
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

#endif

}  // namespace

bool containsBytes(std::string_view haystack, std::string_view needle) {
  // A needle shorter than two bytes, or longer than the haystack, is reported absent.
  if (needle.size() < 2 || haystack.size() < needle.size()) return false;
#if defined(__x86_64__)
  if (kHasAvx2) return avx2Contains(haystack.data(), haystack.size(), needle);
  return sse2Contains(haystack.data(), haystack.size(), needle);
#else
  return scalarContains(haystack.data(), haystack.size(), needle, 0);
#endif
}

}  // namespace zarnivel

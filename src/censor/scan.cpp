/*
 * Applies the stop rule of firstByteStops to thirty-two positions at once. Both entry points
 * spread a StopBytes over vector lanes, and stopMask32 turns each block into a mask whose bit i
 * stands for position at + i. findStopAvx2 walks blocks up to the first non-zero mask, while
 * stopMask64Avx2 joins two blocks for callers that keep the mask.
 */
#include "censor/scan.h"

#if defined(CENSOR_HAVE_AVX2)
#include <immintrin.h>

namespace {

struct StopLanes {
  __m256i first;
  __m256i second;
  __m256i third;
  __m256i newline;
  __m256i zero;
  // All ones for patterns under two bytes, where no follower can clear a first byte.
  __m256i everyFirst;
  __m256i everySecond;
};

__attribute__((target("avx2"))) inline StopLanes stopLanesOf(const StopBytes& s) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(-1);
  return StopLanes{_mm256_set1_epi8(static_cast<char>(s.first)),
                   _mm256_set1_epi8(static_cast<char>(s.second)),
                   _mm256_set1_epi8(static_cast<char>(s.third)),
                   _mm256_set1_epi8('\n'),
                   zero,
                   s.pairs ? zero : ones,
                   s.triples ? zero : ones};
}

// The stops among the thirty-two positions from bytes + at; reads
// thirty-four bytes.
__attribute__((target("avx2"))) inline unsigned stopMask32(const unsigned char* bytes,
                                                           std::size_t at, const StopLanes& v) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 1));
  const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 2));
  const __m256i ends =
      _mm256_or_si256(_mm256_cmpeq_epi8(x, v.newline), _mm256_cmpeq_epi8(x, v.zero));
  // For the pattern "abc", the 'a' of "abc" or "aba" stops, but that of "abx" or "ax" does not.
  const __m256i afterSecond = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpeq_epi8(z, v.first), _mm256_cmpeq_epi8(z, v.third)), v.everySecond);
  const __m256i follower =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(y, v.first), v.everyFirst),
                      _mm256_and_si256(_mm256_cmpeq_epi8(y, v.second), afterSecond));
  const __m256i hits =
      _mm256_or_si256(ends, _mm256_and_si256(_mm256_cmpeq_epi8(x, v.first), follower));
  return static_cast<unsigned>(_mm256_movemask_epi8(hits));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t findStopAvx2(const unsigned char* bytes,
                                                         std::size_t from, std::size_t end,
                                                         const StopBytes& s) {
  const StopLanes v = stopLanesOf(s);
  // Lane 31 looks two bytes ahead, so a block needs 34 known bytes though it settles only 32.
  while (from + 34 <= end) {
    const unsigned mask = stopMask32(bytes, from, v);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 32;
  }
  // Near `end` the portable scan finally takes over, and it counts a first byte with unknown
  // followers as a stop.
  return findStopSse2(bytes, from, end, s, stopVectorsOf(s));
}

__attribute__((target("avx2"))) std::uint64_t stopMask64Avx2(const unsigned char* bytes,
                                                             std::size_t at, const StopBytes& s) {
  const StopLanes v = stopLanesOf(s);
  // No bound is checked here: bytes up to at + 65 must be readable. Widening comes before the
  // shift, which would be undefined on 32 bits.
  return std::uint64_t{stopMask32(bytes, at, v)} | std::uint64_t{stopMask32(bytes, at + 32, v)}
                                                       << 32;
}
#endif

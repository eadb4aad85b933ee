#include "censor/scan.h"

#if defined(CENSOR_HAVE_AVX2)
#include <immintrin.h>

__attribute__((target("avx2"))) std::size_t findStopAvx2(const unsigned char* bytes,
                                                          std::size_t from, std::size_t end,
                                                          const StopBytes& s) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(s.first));
  const __m256i second = _mm256_set1_epi8(static_cast<char>(s.second));
  const __m256i third = _mm256_set1_epi8(static_cast<char>(s.third));
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(-1);
  const __m256i everyFirst = s.pairs ? zero : ones;
  const __m256i everySecond = s.triples ? zero : ones;
  while (from + 34 <= end) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from + 1));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from + 2));
    const __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(x, newline), _mm256_cmpeq_epi8(x, zero));
    const __m256i afterSecond = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(z, first), _mm256_cmpeq_epi8(z, third)), everySecond);
    const __m256i follower = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(y, first), everyFirst),
        _mm256_and_si256(_mm256_cmpeq_epi8(y, second), afterSecond));
    const __m256i hits =
        _mm256_or_si256(ends, _mm256_and_si256(_mm256_cmpeq_epi8(x, first), follower));
    const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(hits));
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 32;
  }
  return findStopSse2(bytes, from, end, s, stopVectorsOf(s));
}
#endif

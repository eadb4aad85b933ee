// The stop scans thirty-two bytes at a time, where the processor has AVX2.
// This file alone is compiled for AVX2, so it must not call an inline
// function that other files share: the linker could keep its AVX2 copy.
#include "censor/scan/kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "censor/scan/compact.h"
#include "censor/scan/stop_mask.h"

namespace censor {

namespace {

struct Avx2 {
  using Vec = __m256i;
  static Vec load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vec lanes(const unsigned char* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Vec eq(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  static Vec any(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec both(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec zero() { return _mm256_setzero_si256(); }
  static Vec splat(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static unsigned mask(Vec v) { return static_cast<unsigned>(_mm256_movemask_epi8(v)); }
};

}  // namespace

namespace avx2 {

std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  return std::uint64_t{stopMaskOf<Avx2>(s, bytes + at)} |
         std::uint64_t{stopMaskOf<Avx2>(s, bytes + at + 32)} << 32;
}

std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end) {
  while (from + 34 <= end) {
    const unsigned mask = stopMaskOf<Avx2>(s, bytes + from);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 32;
  }
  return sse2::findStop(s, bytes, from, end);
}

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  return compactOf<Avx2>(bytes, from, end, drop, most, out);
}

}  // namespace avx2

}  // namespace censor
#endif

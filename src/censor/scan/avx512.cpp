// The compaction of a block's kept bytes, sixty-four bytes at a time, where
// the processor has AVX-512 (its byte instructions, and VBMI2's, which move
// a vector's kept bytes together in one instruction). The kernel's other
// scans are the AVX2 kernel's: with 64-byte vectors, or with masks of 32,
// skipping occurrences and finding stops ran slower, and the whole filter
// no faster. This file alone is compiled for AVX-512, so it must not call
// an inline function that other files share: the linker could keep its
// AVX-512 copy.
#include "censor/scan/kernels.h"

#if defined(__AVX512BW__) && defined(__AVX512VBMI2__)
#include <immintrin.h>

#include "censor/scan/compact.h"

namespace censor {

namespace {

// The operations compactOf asks for, at one vector a block: a comparison
// gives its mask of one bit a byte at once.
struct Avx512 {
  using Vec = __m512i;
  static Vec load(const unsigned char* p) { return _mm512_loadu_si512(p); }
  static __mmask64 eq(Vec a, Vec b) { return _mm512_cmpeq_epi8_mask(a, b); }
  static std::uint64_t mask(__mmask64 m) { return m; }
  static Vec zero() { return _mm512_setzero_si512(); }
  static Vec splat(unsigned char b) { return _mm512_set1_epi8(static_cast<char>(b)); }
  // The kept bytes moved to the front of one vector, and stored up to the
  // last of them: nothing past what it copies is written.
  static std::size_t copyKept(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
    const __m512i kept = _mm512_maskz_compress_epi8(keep, load(p));
    const auto n = static_cast<unsigned>(__builtin_popcountll(keep));
    _mm512_mask_storeu_epi8(out, n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1, kept);
    return n;
  }
};

}  // namespace

namespace avx512 {

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  return compactOf<Avx512>(bytes, from, end, drop, most, out);
}

}  // namespace avx512

}  // namespace censor
#endif

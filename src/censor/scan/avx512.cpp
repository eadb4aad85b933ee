// Where the processor has AVX-512 (its byte instructions, and VBMI2's,
// which move a vector's kept bytes together in one instruction): the
// compaction of a block's kept bytes, sixty-four bytes at a time, and the
// skipping of short patterns' occurrences built on it. Its comparisons are
// made thirty-two bytes at a time: into mask registers, sixty-four at a
// time, finding stops and occurrences ran slower. The kernel's other scans
// are the AVX2 kernel's. This file alone is compiled for AVX-512, so it must
// not call an inline function that other files share: the linker could keep
// its AVX-512 copy.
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
  // copyKept storing the whole vector, with no branch on how many bytes it
  // keeps: up to 64 bytes past what it copies are overwritten.
  static std::size_t copyKeptOver(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, load(p)));
    return static_cast<std::size_t>(__builtin_popcountll(keep));
  }
};

// The operations of the stop rule (stopLinesOf) and of equalMask64, on
// thirty-two bytes at a time.
struct Half {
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

namespace avx512 {

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  return compactOf<Avx512>(bytes, from, end, drop, most, out);
}

Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room) {
  if (length > kMaskedPatternMost) {
    return avx2::skipOccurrences(s, pattern, length, bytes, at, end, most, out, room);
  }
  const std::uint32_t shifts = overlapShifts<Half>(pattern, length);
  if (s.rule.pairs && s.rule.triples && s.rule.doubles) {
    return skipByMasks<Half, Avx512, true>(s, pattern, length, shifts, bytes, at, end, most, out,
                                           room);
  }
  return skipByMasks<Half, Avx512, false>(s, pattern, length, shifts, bytes, at, end, most, out,
                                          room);
}

}  // namespace avx512

}  // namespace censor
#endif

// The stop scans thirty-two bytes at a time, where the processor has AVX2.
// This file alone is compiled for AVX2, so it must not call an inline
// function that other files share: the linker could keep its AVX2 copy.
#include "censor/scan/kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <array>
#include <cstring>

#include "censor/scan/compact.h"
#include "censor/scan/stop_mask.h"

namespace censor {

namespace {

// For each set of eight kept bytes (one bit a byte): the positions of the
// kept ones in order, one byte each, and 0x80 (a zero byte) after them.
constexpr auto kKeptPositions = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned set = 0; set < 256; ++set) {
    std::uint64_t positions = 0;
    unsigned n = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if ((set >> i & 1U) != 0) positions |= std::uint64_t{i} << (8 * n++);
    }
    for (; n < 8; ++n) positions |= std::uint64_t{0x80} << (8 * n);
    table[set] = positions;
  }
  return table;
}();

// The kept bytes among the sixteen at p, moved to the front of the result.
__m128i keptOf16(const unsigned char* p, unsigned keep) {
  const auto low = static_cast<long long>(kKeptPositions[keep & 0xFFU]);
  // The high eight bytes' positions count from 8.
  const auto high = static_cast<long long>(kKeptPositions[keep >> 8 & 0xFFU] | 0x0808080808080808U);
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_shuffle_epi8(v, _mm_set_epi64x(high, low));
}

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
  // Eight bytes at a time through a table of byte positions, whatever the
  // bytes kept: no branch per run.
  static std::size_t copyKept(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
    if (keep == ~std::uint64_t{0}) {
      std::memcpy(out, p, 64);
      return 64;
    }
    std::size_t written = 0;
    for (std::size_t part = 0; part < 64; part += 16) {
      const auto bits = static_cast<unsigned>(keep >> part & 0xFFFFU);
      const __m128i kept = keptOf16(p + part, bits);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), kept);
      written += static_cast<std::size_t>(__builtin_popcount(bits & 0xFFU));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), _mm_unpackhi_epi64(kept, kept));
      written += static_cast<std::size_t>(__builtin_popcount(bits >> 8));
    }
    return written;
  }
};

}  // namespace

namespace avx2 {

std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  return std::uint64_t{stopMaskOf<Avx2>(s, bytes + at)} |
         std::uint64_t{stopMaskOf<Avx2>(s, bytes + at + 32)} << 32;
}

StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  return stopLinesOf<Avx2>(s, bytes + at);
}

Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room) {
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(s.head));
  const unsigned bits = length >= 16 ? 0xFFFFu : (1u << length) - 1;
  const auto copy64 = [](unsigned char* to, const unsigned char* from) {
    // Two moves of 32 bytes, not four of 16 as a copy may be.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
  };
  const auto headStands = [head, bits](const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, head))) & bits) == bits;
  };
  // Most patterns take every test of the stop rule: their blocks' stops
  // are found without the lanes that switch tests off.
  if (s.rule.pairs && s.rule.triples && s.rule.doubles) {
    return skipOf(
        pattern, length, bytes, at, end, most, out, room,
        [&s](const unsigned char* b, std::size_t a) { return stopLinesOf<Avx2, true>(s, b + a); },
        copy64, headStands);
  }
  return skipOf(
      pattern, length, bytes, at, end, most, out, room,
      [&s](const unsigned char* b, std::size_t a) { return avx2::stopLines64(s, b, a); }, copy64,
      headStands);
}

namespace {

// findStop sixty-four positions a step: one test of both vectors' stops,
// and their masks only where the step holds one.
template <bool kEveryRule>
std::size_t findStopOf(const Scanner& s, const unsigned char* bytes, std::size_t from,
                       std::size_t end) {
  while (from + 66 <= end) {
    const __m256i a = stopsOf<Avx2, kEveryRule>(s, bytes + from);
    const __m256i b = stopsOf<Avx2, kEveryRule>(s, bytes + from + 32);
    if (_mm256_testz_si256(Avx2::any(a, b), Avx2::any(a, b)) == 0) {
      const std::uint64_t mask = std::uint64_t{Avx2::mask(a)} | std::uint64_t{Avx2::mask(b)} << 32;
      return from + static_cast<std::size_t>(__builtin_ctzll(mask));
    }
    from += 64;
  }
  while (from + 34 <= end) {
    const unsigned mask = stopMaskOf<Avx2, kEveryRule>(s, bytes + from);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 32;
  }
  return sse2::findStop(s, bytes, from, end);
}

}  // namespace

std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end) {
  if (s.rule.pairs && s.rule.triples && s.rule.doubles) {
    return findStopOf<true>(s, bytes, from, end);
  }
  return findStopOf<false>(s, bytes, from, end);
}

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  return compactOf<Avx2>(bytes, from, end, drop, most, out);
}

void makeLanes(Scanner& s) {
  const StopRule& r = s.rule;
  const auto fill = [](unsigned char* lanes, unsigned char b) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), Avx2::splat(b));
  };
  const auto allOnesUnless = [](bool tested) -> unsigned char { return tested ? 0 : 0xFF; };
  fill(s.firstLanes, r.first);
  fill(s.secondLanes, r.second);
  fill(s.thirdLanes, r.third);
  fill(s.newlineLanes, '\n');
  fill(s.everyFirst, allOnesUnless(r.pairs));
  fill(s.everySecond, allOnesUnless(r.triples));
  fill(s.everyDouble, allOnesUnless(r.doubles));
}

}  // namespace avx2

}  // namespace censor
#endif

// Counting line ends: a plain loop, and sixteen (SSE2) or thirty-two (AVX2)
// bytes at a time. The AVX2 loop is built for AVX2 by a function attribute,
// so that this file calls nothing that other files share in an AVX2 copy;
// it runs only where the processor has AVX2 (the caller's kernel says so).
#include <bit>

#include "censor/scan/scan.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define CENSOR_LINE_ENDS_X86 1
#endif

namespace censor {

namespace {

// Counts the set bits of `mask` (the line ends of the bytes from `base`
// on) into `ends`, up to `most`; returns true once `most` is reached.
bool takeMask(std::uint64_t mask, std::size_t base, std::size_t most, LineEnds& ends) {
  const auto found = static_cast<std::size_t>(std::popcount(mask));
  if (ends.count + found < most) {
    ends.count += found;
    if (mask != 0) ends.after = base + 64 - static_cast<std::size_t>(std::countl_zero(mask));
    return false;
  }
  for (std::size_t skip = most - ends.count - 1; skip > 0; --skip) mask &= mask - 1;
  ends.count = most;
  ends.after = base + static_cast<std::size_t>(std::countr_zero(mask)) + 1;
  return true;
}

LineEnds portableLineEnds(const unsigned char* bytes, std::size_t from, std::size_t end,
                          std::size_t most, LineEnds ends) {
  for (std::size_t i = from; i < end && ends.count < most; ++i) {
    if (bytes[i] == '\n' || bytes[i] == 0) {
      ++ends.count;
      ends.after = i + 1;
    }
  }
  return ends;
}

#if defined(CENSOR_LINE_ENDS_X86)

// The line ends among the sixty-four bytes from `at`, as bits.
std::uint64_t sse2Mask(const unsigned char* bytes, std::size_t at) {
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t mask = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + part * 16));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, zero));
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
            << (part * 16);
  }
  return mask;
}

LineEnds sse2LineEnds(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t most) {
  LineEnds ends{0, from};
  std::size_t at = from;
  for (; at + 64 <= end && ends.count < most; at += 64) {
    if (takeMask(sse2Mask(bytes, at), at, most, ends)) return ends;
  }
  return portableLineEnds(bytes, at, end, most, ends);
}

// The line ends among the sixty-four bytes from `at`, as bits.
__attribute__((target("avx2"))) std::uint64_t avx2Mask(const unsigned char* bytes, std::size_t at) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at + 32));
  const __m256i lowHit =
      _mm256_or_si256(_mm256_cmpeq_epi8(low, newline), _mm256_cmpeq_epi8(low, zero));
  const __m256i highHit =
      _mm256_or_si256(_mm256_cmpeq_epi8(high, newline), _mm256_cmpeq_epi8(high, zero));
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(lowHit))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(highHit))) << 32;
}

__attribute__((target("avx2"))) LineEnds avx2LineEnds(const unsigned char* bytes, std::size_t from,
                                                      std::size_t end, std::size_t most) {
  LineEnds ends{0, from};
  std::size_t at = from;
  // Four blocks at a time while the limit may be out of their reach (a few
  // lines are looked for a block at a time); the last line end is found
  // only in the last block that has one.
  for (; at + 256 <= end && most - ends.count > 64; at += 256) {
    const std::uint64_t masks[4] = {avx2Mask(bytes, at), avx2Mask(bytes, at + 64),
                                    avx2Mask(bytes, at + 128), avx2Mask(bytes, at + 192)};
    std::size_t found = 0;
    for (const std::uint64_t mask : masks) found += static_cast<std::size_t>(std::popcount(mask));
    if (ends.count + found >= most) break;
    ends.count += found;
    for (std::size_t block = 4; block-- > 0;) {
      if (masks[block] != 0) {
        ends.after =
            at + block * 64 + 64 - static_cast<std::size_t>(std::countl_zero(masks[block]));
        break;
      }
    }
  }
  for (; at + 64 <= end && ends.count < most; at += 64) {
    if (takeMask(avx2Mask(bytes, at), at, most, ends)) return ends;
  }
  return portableLineEnds(bytes, at, end, most, ends);
}

#endif

}  // namespace

std::uint64_t lineEndMask(Kernel kernel, const unsigned char* bytes, std::size_t at) {
#if defined(CENSOR_LINE_ENDS_X86)
  if (withAvx2Scans(kernel)) return avx2Mask(bytes, at);
  if (kernel == Kernel::sse2) return sse2Mask(bytes, at);
#else
  (void)kernel;
#endif
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    if (bytes[at + i] == '\n' || bytes[at + i] == 0) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

LineEnds countLineEnds(Kernel kernel, const unsigned char* bytes, std::size_t from, std::size_t end,
                       std::size_t most) {
  if (most == 0) return {0, from};
#if defined(CENSOR_LINE_ENDS_X86)
  if (withAvx2Scans(kernel)) return avx2LineEnds(bytes, from, end, most);
  if (kernel == Kernel::sse2) return sse2LineEnds(bytes, from, end, most);
#else
  (void)kernel;
#endif
  return portableLineEnds(bytes, from, end, most, {0, from});
}

}  // namespace censor

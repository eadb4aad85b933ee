#pragma once

// compactBytes over blocks of 64 bytes, written once for every vector
// width. V gives the width's operations, as for stopMaskOf, and splat (one
// byte in every lane). Builtins rather than <bit>: the AVX2 file must not
// call an inline function that other files share.

#include <cstring>

#include "censor/scan/kernels.h"

namespace censor {

// The block's bytes that equal `value`, one bit a byte.
template <class V>
inline std::uint64_t equalMask64(const unsigned char* p, typename V::Vec value) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; i += sizeof(typename V::Vec)) {
    mask |= std::uint64_t{V::mask(V::eq(V::load(p + i), value))} << i;
  }
  return mask;
}

// n bytes from src to dst, in sixteen-byte moves: up to 15 bytes past
// either end are read or overwritten. A template of V, like everything
// here, so that each kernel's file has its own copy.
template <class V>
inline void copySixteens(unsigned char* dst, const unsigned char* src, std::size_t n) {
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
}

template <class V>
inline Compacted compactOf(const unsigned char* bytes, std::size_t from, std::size_t end,
                           unsigned char drop, std::size_t most, unsigned char* out) {
  const typename V::Vec newline = V::splat('\n');
  const typename V::Vec dropped = V::splat(drop);
  const std::size_t start = from;
  std::size_t written = 0;
  std::size_t ends = 0;
  // A block and the sixteen bytes after it lie before end: the moves stay
  // within the bytes given.
  while (ends < most && from + 80 <= end) {
    const unsigned char* p = bytes + from;
    const std::uint64_t nul = equalMask64<V>(p, V::zero());
    const std::uint64_t lineEnds = equalMask64<V>(p, newline) | nul;
    std::uint64_t gone = equalMask64<V>(p, dropped) | nul;
    std::size_t take = 64;
    const auto count = static_cast<std::size_t>(__builtin_popcountll(lineEnds));
    if (ends + count >= most) {
      // The block ends the last line wanted: take it through that line's end.
      std::uint64_t e = lineEnds;
      for (std::size_t k = most - ends; k > 1; --k) e &= e - 1;
      take = static_cast<std::size_t>(__builtin_ctzll(e)) + 1;
      ends = most;
      if (take < 64) gone &= (std::uint64_t{1} << take) - 1;
    } else {
      ends += count;
    }
    std::size_t span = 0;
    while (gone != 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctzll(gone));
      copySixteens<V>(out + written, p + span, at - span);
      written += at - span;
      span = at + 1;
      gone &= gone - 1;
    }
    copySixteens<V>(out + written, p + span, take - span);
    written += take - span;
    from += take;
  }
  Compacted c;
  if (ends < most) {
    c = portable::compactBytes(bytes, from, end, drop, most - ends, out + written);
  }
  c.consumed += from - start;
  c.written += written;
  c.lineEnds += ends;
  return c;
}

}  // namespace censor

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

// Copies the bytes of the block at p whose bits are set in `keep` to out,
// in order, a run of kept bytes at a time; returns how many. Up to 15 bytes
// past the block and past what it copies are read or overwritten.
template <class V>
inline std::size_t copyKeptRuns(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
  std::size_t written = 0;
  while (keep != 0) {
    const auto at = static_cast<std::size_t>(__builtin_ctzll(keep));
    const std::uint64_t from = keep >> at;
    const std::size_t run =
        from == ~std::uint64_t{0} ? 64 - at : static_cast<std::size_t>(__builtin_ctzll(~from));
    copySixteens<V>(out + written, p + at, run);
    written += run;
    keep = at + run == 64 ? 0 : keep & (~std::uint64_t{0} << (at + run));
  }
  return written;
}

// V::copyKept(out, p, keep) copies the block's kept bytes as copyKeptRuns
// does, overwriting no more than 16 bytes past what it copies.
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
    const std::uint64_t gone = equalMask64<V>(p, dropped) | nul;
    std::size_t take = 64;
    const auto count = static_cast<std::size_t>(__builtin_popcountll(lineEnds));
    if (ends + count >= most) {
      // The block ends the last line wanted: take it through that line's end.
      std::uint64_t e = lineEnds;
      for (std::size_t k = most - ends; k > 1; --k) e &= e - 1;
      take = static_cast<std::size_t>(__builtin_ctzll(e)) + 1;
      ends = most;
    } else {
      ends += count;
    }
    const std::uint64_t taken = take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
    written += V::copyKept(out + written, p, ~gone & taken);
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

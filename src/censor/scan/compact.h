#pragma once

// compactBytes over blocks of 64 bytes, written once for every vector
// width. V gives the width's operations, as for stopMaskOf, and splat (one
// byte in every lane). Builtins rather than <bit>: the AVX2 file must not
// call an inline function that other files share.

#include <cstring>

#include "censor/scan/kernels.h"
#include "censor/scan/stop_mask.h"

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

// The longest pattern that skipByMasks compares a byte at a time.
inline constexpr std::size_t kMaskedPatternMost = 16;

// The distances d, 1 <= d < length, at which a pattern could stand twice
// in a text, one copy overlapping the other (those where it repeats itself
// shifted by d), as bits; zero for the many patterns whose first byte does
// not come again.
template <class V>
inline std::uint32_t overlapShifts(const unsigned char* pattern, std::size_t length) {
  std::uint32_t shifts = 0;
  for (std::size_t d = 1; d < length; ++d) {
    if (pattern[d] == pattern[0] && std::memcmp(pattern, pattern + d, length - d) == 0) {
      shifts |= std::uint32_t{1} << d;
    }
  }
  return shifts;
}

// Of the copies that start at the bits of `starts`, those left out one
// after another from the lowest: none that starts within one left out.
template <class V>
inline std::uint64_t firstApart(std::uint64_t starts, std::size_t length) {
  std::uint64_t chosen = 0;
  while (starts != 0) {
    const auto i = static_cast<std::size_t>(__builtin_ctzll(starts));
    chosen |= std::uint64_t{1} << i;
    starts = i + length >= 64 ? 0 : starts & (~std::uint64_t{0} << (i + length));
  }
  return chosen;
}

// skipOccurrences for a pattern of at most kMaskedPatternMost bytes, a
// block at a time with no branch for a copy: every position's bytes are
// compared with the pattern's at once, so the copies that start in a block
// are bits, and so are the bytes they cover, and the block's other bytes go
// out together (Out::copyKeptOver, which may overwrite up to 64 bytes past
// what it copies). Where the pattern can overlap itself (`shifts`, from
// overlapShifts), the copies that start within one left out are dropped
// from the bits first. V gives the comparisons, as for stopLinesOf, and
// kEveryRule is as there.
template <class V, class Out, bool kEveryRule>
inline Skipped skipByMasks(const Scanner& s, const unsigned char* pattern, std::size_t length,
                           std::uint32_t shifts, const unsigned char* bytes, std::size_t at,
                           std::size_t end, std::size_t most, unsigned char* out,
                           std::size_t room) {
  assert(length >= 1 && length <= kMaskedPatternMost);
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  std::size_t written = 0;
  std::size_t keptFrom = at;  // the last copy left out ends here
  std::size_t toGo = most;
  std::size_t carry = 0;  // the block's first bytes lie in a copy left out before it
  std::size_t block = at;
  const auto done = [&](std::size_t where, Skipped::End why) {
    return Skipped{where, keptFrom, written, most - toGo, why};
  };
  for (; block + 66 <= end; block += 64) {
    if (room - written < kSkipSlack) return done(block + carry, Skipped::End::room);
    const unsigned char* const p = bytes + block;
    const StopLines found = stopLinesOf<V, kEveryRule>(s, p);
    // Where the whole pattern stands before end, outside the copy left out
    // before the block (applied last: the comparisons need not wait for
    // the block before). The first bytes are compared with the rule's
    // lanes, as for the stops: the same comparisons, made once.
    std::uint64_t starts = equalMask64<V>(p, V::lanes(s.firstLanes));
    if (length >= 2) starts &= equalMask64<V>(p + 1, V::lanes(s.secondLanes));
    std::size_t j = 2;
    if (length >= 3 && s.rule.triples) {
      starts &= equalMask64<V>(p + 2, V::lanes(s.thirdLanes));
      j = 3;
    }
    for (; j < length; ++j) starts &= equalMask64<V>(p + j, V::splat(pattern[j]));
    starts &= kAll << carry;
    if (block + 64 + length > end + 1) {
      // Fewer than 64 positions have the pattern's length before end; most
      // do, as block + 66 <= end.
      starts &= kAll >> (64 - (end + 1 - length - block));
    }
    if (shifts != 0) [[unlikely]] {
      std::uint64_t close = 0;  // starts with another one a shift after them
      for (std::uint32_t d = shifts; d != 0; d &= d - 1) close |= starts >> __builtin_ctz(d);
      if ((close & starts) != 0) starts = firstApart<V>(starts, length);
    }
    // The bytes of the copies, whose terms do not overlap: starts times
    // 2^length - 1, within the block.
    const std::uint64_t gone = starts * ((std::uint64_t{1} << length) - 1) | ~(kAll << carry);
    const std::uint64_t others = found.stops & ~gone;
    if (others != 0 || found.lineCount >= toGo) [[unlikely]] {
      // The block is taken up to its first other stop, or through the last
      // line end wanted where that comes first.
      std::size_t stopAt = others != 0 ? static_cast<std::size_t>(__builtin_ctzll(others)) : 64;
      Skipped::End why = Skipped::End::stop;
      if (found.lineCount >= toGo) {
        std::uint64_t e = found.lines;
        for (std::size_t k = toGo; k > 1; --k) e &= e - 1;
        const std::size_t after = static_cast<std::size_t>(__builtin_ctzll(e)) + 1;
        if (after <= stopAt) {
          stopAt = after;
          why = Skipped::End::lines;
        }
      }
      const std::uint64_t taken = stopAt == 0 ? 0 : kAll >> (64 - stopAt);
      written += Out::copyKeptOver(out + written, p, ~gone & taken);
      const std::uint64_t left = starts & taken;
      if (left != 0) {
        keptFrom = block + 63 - static_cast<std::size_t>(__builtin_clzll(left)) + length;
      }
      toGo -= static_cast<std::size_t>(__builtin_popcountll(found.lines & taken));
      return done(block + stopAt, why);
    }
    written += Out::copyKeptOver(out + written, p, ~gone);
    toGo -= found.lineCount;
    // Selects, not branches: whether a block holds a copy is as good as
    // random in text. `top` is 1 past the last copy's start, 1 if none.
    const std::size_t top = 64 - static_cast<std::size_t>(__builtin_clzll(starts | 1));
    const std::size_t ifAny = ~(static_cast<std::size_t>(starts != 0) - 1);
    keptFrom ^= (keptFrom ^ (block + top - 1 + length)) & ifAny;
    carry = top + length > 65 ? top + length - 65 : 0;
  }
  return done(block + carry, Skipped::End::blocks);
}

}  // namespace censor

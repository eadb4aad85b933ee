#pragma once

// The kernels behind scan.h, one namespace each; only scan.cpp and the
// kernels' own files see them. Each function finds what its namesake in
// scan.h finds.

#include <cstring>

#include "censor/scan/scan.h"

namespace censor {

// skipOccurrences over a kernel's stopLines64, its move of 64 bytes and
// its test of the pattern's head (`lines`, `copy64` and `headAt`, lambdas
// of the kernel's file, so that each file has its own copy of the
// template; headAt(p) tells whether the pattern's first sixteen bytes, or
// all of it where it is shorter, stand at p). Every block is copied whole
// as it is reached, and the bytes after each copy of the pattern are copied
// again over it.
//
// Two blocks go at a time where they can: in text, whether a block holds
// a stop, and how many, is as good as random, so the loop over a block's
// stops mispredicts on entry or at its end in most blocks; one loop over
// two blocks' stops does so less often a byte. Where the bytes that two
// blocks read cannot all be read, the room would not take what they
// write, or they hold the last line end wanted, a block goes alone, as the
// loop of a block at a time in scan.h takes it.
template <class Lines, class Copy64, class HeadAt>
inline Skipped skipOf(const unsigned char* pattern, std::size_t length, const unsigned char* bytes,
                      std::size_t at, std::size_t end, std::size_t most, unsigned char* out,
                      std::size_t room, Lines lines, Copy64 copy64, HeadAt headAt) {
  constexpr std::size_t kHead = sizeof(Scanner{}.head);
  // The byte at `skipTo` goes to `to`, and those after it in turn up to the
  // next copy left out; stops before skipTo lie in a copy left out. Few
  // values live across the loop, so that they all stay in registers.
  unsigned char* to = out;
  std::size_t skipTo = at;
  std::size_t toGo = most;
  std::size_t block = at;
  const auto done = [&](std::size_t where, Skipped::End why) {
    return Skipped{where, skipTo, static_cast<std::size_t>(to - out) + (where - skipTo),
                   most - toGo, why};
  };
  // Where the room is smaller than kSkipSlack, no block has room.
  if (room < kSkipSlack) {
    return done(at, at + 66 <= end ? Skipped::End::room : Skipped::End::blocks);
  }
  // A block whose bytes would go past here leaves fewer than kSkipSlack
  // bytes of room.
  const unsigned char* const roomEnd = out + (room - kSkipSlack);
  // Whether a copy of the pattern starts at p, for one that ends before end.
  const auto standsAt = [&](std::size_t p) {
    return headAt(bytes + p) && (length <= kHead || std::memcmp(bytes + p + kHead, pattern + kHead,
                                                                length - kHead) == 0);
  };
  const auto occursAt = [&](std::size_t p) { return end - p >= length && standsAt(p); };
  // The lines among the first n bits of a block's mask of line ends.
  const auto linesBelow = [](std::uint64_t lines, unsigned n) {
    return static_cast<std::size_t>(__builtin_popcountll(lines & ((std::uint64_t{1} << n) - 1)));
  };
  // Two blocks at a time where the bytes after them and after any copy
  // left out in them can be read (up to block + 255 + length), there is
  // room for them (up to next + 256), and they do not hold the last line
  // end wanted; else one. The first block goes alone: a scan that ends at
  // once, as many do where stops of other kinds come often, reads no
  // second block.
  const std::size_t pairNeeds = 192 + length;
  while (block + 66 <= end) {
    for (; block != at && block + pairNeeds <= end; block += 128) {
      // A block that lies wholly in a copy left out (a pattern longer
      // than a block) copies the bytes after it to where they go, as the
      // next block will again, and takes none of its stops.
      const std::size_t from = skipTo > block ? skipTo : block;
      unsigned char* const next = to + (from - skipTo);
      if (next + 128 > roomEnd) break;
      copy64(next, bytes + from);
      copy64(next + 64, bytes + from + 64);
      const StopLines low = lines(bytes, block);
      const StopLines high = lines(bytes, block + 64);
      if (low.lineCount + high.lineCount >= toGo) break;
      // The line ends before bit i of the two blocks' masks.
      const auto linesBefore = [&](unsigned i) {
        return i < 64 ? linesBelow(low.lines, i) : low.lineCount + linesBelow(high.lines, i - 64);
      };
      std::uint64_t lowStops = low.stops;
      std::uint64_t highStops = high.stops;
      while ((lowStops | highStops) != 0) {
        // The lowest stop of the two, as of one mask of 128 bits: cleared
        // with the first block's borrow, with no branch on which holds it.
        const bool inLow = lowStops != 0;
        const unsigned i = inLow ? static_cast<unsigned>(__builtin_ctzll(lowStops))
                                 : 64 + static_cast<unsigned>(__builtin_ctzll(highStops));
        highStops &= highStops - static_cast<std::uint64_t>(!inLow);
        lowStops &= lowStops - 1;
        const std::size_t p = block + i;
        if (p < skipTo) continue;
        // Every copy that starts in the two blocks ends before end.
        if (!standsAt(p)) [[unlikely]] {
          toGo -= linesBefore(i);
          return done(p, Skipped::End::stop);
        }
        // The bytes after the copy go where it began, 128 of them: up to
        // the end of the two blocks at least.
        to += p - skipTo;
        skipTo = p + length;
        copy64(to, bytes + skipTo);
        copy64(to + 64, bytes + skipTo + 64);
      }
      toGo -= low.lineCount + high.lineCount;
    }
    if (block + 66 > end) break;
    const std::size_t from = skipTo > block ? skipTo : block;
    unsigned char* const next = to + (from - skipTo);
    if (next > roomEnd) [[unlikely]] {
      return done(from, Skipped::End::room);
    }
    copy64(next, bytes + from);
    const StopLines found = lines(bytes, block);
    std::uint64_t stops = found.stops;
    // The block holds the last line end wanted: where it is.
    const auto lastEnd = [&] {
      std::uint64_t e = found.lines;
      for (std::size_t k = toGo; k > 1; --k) e &= e - 1;
      return static_cast<unsigned>(__builtin_ctzll(e));
    };
    const bool last = found.lineCount >= toGo;
    if (last) [[unlikely]] {
      stops &= (std::uint64_t{1} << lastEnd()) - 1;
    }
    for (; stops != 0; stops &= stops - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(stops));
      const std::size_t p = block + i;
      if (p < skipTo) continue;
      if (!occursAt(p)) [[unlikely]] {
        toGo -= linesBelow(found.lines, i);
        return done(p, Skipped::End::stop);
      }
      // The bytes after the copy go where it began.
      to += p - skipTo;
      copy64(to, bytes + p + length);
      skipTo = p + length;
    }
    if (last) [[unlikely]] {
      const std::size_t after = block + lastEnd() + 1;
      toGo = 0;
      return done(after, Skipped::End::lines);
    }
    toGo -= found.lineCount;
    block += 64;
  }
  return done(skipTo > block ? skipTo : block, Skipped::End::blocks);
}

namespace portable {
bool isStop(const StopRule& r, const unsigned char* bytes, std::size_t i, std::size_t end);
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
std::size_t matchLength(const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known);
std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value);
std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
// For entries of one, two and four bytes.
template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit);
template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value);
}  // namespace portable

namespace sse2 {
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
std::size_t matchLength(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known);
std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value);
std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
// For entries of one, two and four bytes.
template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit);
template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value);
}  // namespace sse2

namespace avx2 {
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
// Fills the scanner's lanes from its rule, a vector store each.
void makeLanes(Scanner& s);
}  // namespace avx2

// The AVX-512 kernel has a compaction of its own; its other scans are the
// AVX2 kernel's.
namespace avx512 {
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
}  // namespace avx512

}  // namespace censor

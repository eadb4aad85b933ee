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
  for (; block + 66 <= end; block += 64) {
    // A block that lies wholly in a copy left out (a pattern longer than a
    // block) copies the bytes after it to where they go, as the next block
    // will again, and takes none of its stops.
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
      const std::size_t p = block + static_cast<unsigned>(__builtin_ctzll(stops));
      if (p < skipTo) continue;
      const bool occurs =
          end - p >= length && headAt(bytes + p) &&
          (length <= kHead || std::memcmp(bytes + p + kHead, pattern + kHead, length - kHead) == 0);
      if (!occurs) [[unlikely]] {
        toGo -= static_cast<std::size_t>(
            __builtin_popcountll(found.lines & ((std::uint64_t{1} << (p - block)) - 1)));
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

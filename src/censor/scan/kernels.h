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
  // Output position of input position i: out + i - shift, for the bytes
  // taken so far; stops before `skipTo` lie in a copy left out.
  unsigned char* const outEnd = out + room;
  std::size_t shift = at;
  std::size_t skipTo = at;
  std::size_t toGo = most;
  std::size_t block = at;
  const auto done = [&](std::size_t where, Skipped::End why) {
    return Skipped{where, skipTo, where - shift, most - toGo, why};
  };
  for (; block + 66 <= end; block += 64) {
    if (skipTo >= block + 64) continue;  // the block lies in a copy left out
    const std::size_t from = skipTo > block ? skipTo : block;
    unsigned char* const next = out + (from - shift);
    if (outEnd - next < static_cast<std::ptrdiff_t>(kSkipSlack)) {
      return done(from, Skipped::End::room);
    }
    copy64(next, bytes + from);
    const StopLines found = lines(bytes, block);
    std::uint64_t stops = found.stops;
    const bool last = found.lineCount >= toGo;
    unsigned lastEnd = 64;
    if (last) [[unlikely]] {
      std::uint64_t e = found.lines;
      for (std::size_t k = toGo; k > 1; --k) e &= e - 1;
      lastEnd = static_cast<unsigned>(__builtin_ctzll(e));
      stops &= (std::uint64_t{1} << lastEnd) - 1;
    }
    for (; stops != 0; stops &= stops - 1) {
      const auto i = static_cast<unsigned>(__builtin_ctzll(stops));
      const std::size_t p = block + i;
      if (p < skipTo) continue;
      const bool occurs =
          end - p >= length && headAt(bytes + p) &&
          (length <= kHead || std::memcmp(bytes + p + kHead, pattern + kHead, length - kHead) == 0);
      if (!occurs) [[unlikely]] {
        toGo -= static_cast<std::size_t>(
            __builtin_popcountll(found.lines & ((std::uint64_t{1} << i) - 1)));
        return done(p, Skipped::End::stop);
      }
      // The bytes after the copy go where it began.
      unsigned char* const to = out + (p - shift);
      copy64(to, bytes + p + length);
      shift += length;
      skipTo = p + length;
    }
    if (last) [[unlikely]] {
      toGo = 0;
      return done(block + lastEnd + 1, Skipped::End::lines);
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "censor/scan/scan.h"

namespace censor {

// A group's pattern, made once per group by makePattern and only read
// afterwards. It never holds a newline or a NUL: either ends the pattern
// line. It is kept whole, whatever its length, up to what a signed 32-bit
// length and match position can index.
struct Pattern {
  std::vector<unsigned char> bytes;
  std::int32_t length = 0;
  unsigned char firstByte = 0;  // meaningful when length >= 1
  // The largest index holding the first byte again; 0 if it does not recur.
  std::int32_t lastFirstIndex = 0;
  // How many bytes the pattern starts with that are its first byte.
  std::int32_t leadingRun = 0;
  // How many bytes from lastFirstIndex on repeat the pattern's own start:
  // after a fallback, that much of what is read again matches at once.
  std::int32_t recurrenceMatch = 0;
  // The scan kernel chosen for the group, with its constants.
  Scanner scanner;
  // The table of next match positions for the tight loop of the rules
  // (makeNextMatch): empty until the lines first take the loop through it.
  std::vector<unsigned char> nextMatch;
};

inline constexpr std::int32_t kMaxPatternLength = INT32_MAX;

// Whether `p` is already the pattern of bytes[0, n), made for `kernel`.
// Short bytes are compared in place: most groups that share a pattern share
// a short one, and a call to compare a few bytes costs more than comparing
// them.
inline bool isPatternOf(const Pattern& p, const unsigned char* bytes, std::size_t n,
                        Kernel kernel) {
  constexpr std::size_t kShort = 16;
  if (p.scanner.kernel != kernel || p.bytes.size() != n) return false;
  if (n > kShort) return std::memcmp(p.bytes.data(), bytes, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (p.bytes[i] != bytes[i]) return false;
  }
  return true;
}

// The one way to make a Pattern: every field derived from the bytes, the
// scan made for `kernel`, its lanes too.
Pattern makePattern(std::vector<unsigned char> bytes, Kernel kernel = bestKernel());

// makePattern in place, for a pattern made again every group: `p` becomes
// the pattern of bytes[0, n), which lie outside p's own bytes. The same
// bytes again, for the same kernel, cost a comparison; other bytes go into
// p's memory, which held the last pattern, so patterns of ordinary length
// cost no allocation. The scanner's lanes are left to makeLanes. If it
// throws, `p` is as it was.
void setPattern(Pattern& p, const unsigned char* bytes, std::size_t n, Kernel kernel);

}  // namespace censor

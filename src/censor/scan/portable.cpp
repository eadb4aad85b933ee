// The kernels as plain loops: what every other kernel must agree with, and
// what runs where no vector kernel does.
#include "censor/scan/kernels.h"

namespace censor::portable {

// Walks bytes one at a time to find where a scan must pause, to measure matches and runs, and to
// compact text. The two mask functions and findStop rest on isStop, and skipOccurrences feeds such
// masks to the shared loop of skipOf. The test looks at most two bytes ahead and answers true
// where end hides a follower, so that a possible start is not lost: with the rule a, b, c, "abx"
// is passed over, but "ab" just before end is a stop.
bool isStop(const StopRule& r, const unsigned char* bytes, std::size_t i, std::size_t end) {
  const unsigned char b = bytes[i];
  if (b == '\n' || b == 0) return true;
  if (b != r.first) return false;
  if (!r.pairs || i + 1 == end) return true;
  const unsigned char follower = bytes[i + 1];
  if (follower == r.first) {
    if (!r.doubles || i + 2 == end) return true;
    return bytes[i + 2] == r.first || bytes[i + 2] == r.second;
  }
  if (follower != r.second) return false;
  if (!r.triples || i + 2 == end) return true;
  return bytes[i + 2] == r.first || bytes[i + 2] == r.third;
}

std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    // Bit 63 may need the two bytes after the block, so 66 bytes from at must be readable.
    if (isStop(s.rule, bytes, at + i, at + 66)) mask |= std::uint64_t{1} << i;
  }
  return mask;
}

StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  StopLines found;
  for (std::size_t i = 0; i < 64; ++i) {
    if (bytes[at + i] == '\n') {
      found.lines |= std::uint64_t{1} << i;
      ++found.lineCount;
    } else if (isStop(s.rule, bytes, at + i, at + 66)) {
      // A newline sets a bit in lines alone, while a zero byte lands among the stops.
      found.stops |= std::uint64_t{1} << i;
    }
  }
  return found;
}

Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room) {
  return skipOf(
      pattern, length, bytes, at, end, most, out, room,
      [&s](const unsigned char* b, std::size_t a) { return portable::stopLines64(s, b, a); },
      [](unsigned char* to, const unsigned char* from) { std::memcpy(to, from, 64); },
      [&s](const unsigned char* p) { return headAt(s, p); });
}

// Returns end where there is no stop.
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end) {
  while (from < end && !isStop(s.rule, bytes, from, end)) ++from;
  return from;
}

// The first `known` bytes are taken as matching and not compared again. at must not lie past end,
// or end - at wraps.
std::size_t matchLength(const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known) {
  const std::size_t limit = length < end - at ? length : end - at;
  std::size_t m = known;
  while (m < limit && bytes[at + m] == pattern[m]) ++m;
  return m;
}

std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value) {
  while (from < end && bytes[from] == value) ++from;
  return from;
}

// from must be at least period, as each byte is compared with the one period before it. In
// "abcabcabx" with period 3, a scan from 3 returns 8.
std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period) {
  while (from < end && bytes[from] == bytes[from - period]) ++from;
  return from;
}

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  Compacted c;
  const std::size_t start = from;
  // A newline is counted even when it is the byte to drop. With drop '#' and most 1, "a#b\n#c"
  // consumes 4 bytes and writes the 3 of "ab\n".
  while (from < end && c.lineEnds < most) {
    const unsigned char b = bytes[from++];
    if (b == '\n' || b == 0) ++c.lineEnds;
    if (b != drop && b != 0) out[c.written++] = b;
  }
  c.consumed = from - start;
  return c;
}

template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit) {
  // Counts down from the last entry; n is tested against size first, so an empty array gives 0.
  std::size_t n = 0;
  while (n < limit && n < size && entries[size - 1 - n] == value) ++n;
  return n;
}

template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value) {
  while (from < size && entries[from] == value) ++from;
  return from;
}

#define CENSOR_INSTANTIATE(Entry)                                                   \
  template std::size_t topRunLength(const Entry*, std::size_t, Entry, std::size_t); \
  template std::size_t entryRunEnd(const Entry*, std::size_t, std::size_t, Entry);
// The template bodies are in this file, so other files can link only to the entry types listed
// here.
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace censor::portable

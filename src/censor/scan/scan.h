#pragma once

// The scans the fast paths are built on. Each function finds exactly what
// the plain loop in its comment finds; the kernels (portable, SSE2, AVX2,
// AVX-512) differ only in how fast they get there. The kernel is chosen
// once per group, with its constants, in makeScanner.

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace censor {

enum class Kernel : unsigned char { portable, sse2, avx2, avx512 };

// The widest kernel this processor runs, within what the build allows;
// the processor is asked once.
Kernel bestKernel();
// Whether this build and processor can run the kernel at all.
bool kernelRuns(Kernel kernel);
// The kernel's name: "portable", "sse2", "avx2" or "avx512".
const char* kernelName(Kernel kernel);
// Whether the kernel's scans are the AVX2 ones: those of the AVX2 kernel,
// and all but the compaction of the AVX-512 kernel.
constexpr bool withAvx2Scans(Kernel kernel) {
  return kernel == Kernel::avx2 || kernel == Kernel::avx512;
}

// Which positions of a line with nothing held back can change anything:
// a newline, a NUL, and a first pattern byte, except where the bytes after
// it settle that it is written as it is. That is so when its follower
// neither extends nor restarts (the mismatch writes the first byte, and the
// follower is then an ordinary byte); and, for patterns of three bytes or
// more whose fallback cannot apply to a two-byte match, when the follower
// extends and the byte after that neither extends nor restarts. And, for
// patterns whose second byte is not the first, when the follower is the
// first byte again (a restart) and the byte after that neither extends a
// one-byte segment nor restarts: both one-byte segments are written, then
// that byte, as they stand. A follower beyond the end of what is known
// settles nothing.
struct StopRule {
  unsigned char first = '\n';  // a newline for an empty pattern: it stops anyway
  unsigned char second = '\n';
  unsigned char third = '\n';
  bool pairs = false;    // patterns of two bytes or more
  bool triples = false;  // patterns of three bytes or more, lastFirstIndex not 1
  bool doubles = false;  // patterns of two bytes or more whose second byte is not the first
};

// A group's scan: the kernel's constants, the rule, and the kernel. The
// lanes are those of the vector kernels; the portable one reads only the
// rule.
struct Scanner {
  // Each stop byte over 32 lanes; all ones where the pair or triple test
  // does not apply, so that every first byte (or extending follower) stops.
  alignas(32) unsigned char firstLanes[32] = {};
  alignas(32) unsigned char secondLanes[32] = {};
  alignas(32) unsigned char thirdLanes[32] = {};
  alignas(32) unsigned char newlineLanes[32] = {};
  alignas(32) unsigned char everyFirst[32] = {};
  alignas(32) unsigned char everySecond[32] = {};
  alignas(32) unsigned char everyDouble[32] = {};
  // The pattern's first sixteen bytes, zero-padded; every kernel has them.
  alignas(16) unsigned char head[16] = {};
  // 0xFF over the head's pattern bytes, 0 after them.
  alignas(16) unsigned char headMask[16] = {};
  Kernel kernel = Kernel::portable;
  StopRule rule;
  // Whether the lanes are made for the rule (makeLanes). A Scanner never
  // made is the empty pattern's for the portable kernel, which reads none.
  bool lanesMade = true;
};

// Makes `s` the scan of the pattern for `kernel`, in place: a group's
// setup moves no Scanner through temporaries. It writes the rule and the
// head, which every kernel has; the lanes, which only the scans of stops
// read (stopMask64, stopLines64, skipOccurrences, findStop, and nextStop
// through them), are left for makeLanes to make before the first of those:
// a group of a few short lines never scans for stops and costs none of them.
void makeScanner(Scanner& s, const unsigned char* pattern, std::size_t length,
                 std::size_t lastFirstIndex, Kernel kernel);

// Makes the lanes that the kernel reads, once for each makeScanner.
void makeLanes(Scanner& s);

// Bit i set exactly when at + i is a stop, for i < 64; reads bytes[at, at + 66).
//   for i < 64: isStop(at + i, end = at + 66)
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);

// The stops of sixty-four positions apart from newlines, the newlines
// among them, and how many newlines; reads bytes[at, at + 66).
//   for i < 64: stops bit i = isStop(at + i, at + 66) && bytes[at + i] != '\n'
//               lines bit i = bytes[at + i] == '\n'
struct StopLines {
  std::uint64_t stops = 0;
  std::uint64_t lines = 0;
  std::size_t lineCount = 0;
};
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);

// Copies the bytes from `at` on to `out` without the copies of the pattern
// (`length` >= 1 bytes) that start at stops, a block of sixty-four
// positions at a time while one and the two bytes after it lie before end;
// it ends at a stop where no copy of the pattern starts (a NUL, or a first
// byte), after the `most`-th newline (>= 1), or where `room` has fewer
// than kSkipSlack bytes left. Up to 64 bytes past end are read, and the
// room past what it writes may be overwritten.
//   for (block = at; block + 66 <= end; block += 64) {
//     if (at >= block + 64) continue;   // the block lies in a copy left out
//     if (written + kSkipSlack > room) return {max(at, block), ..., End::room};
//     for (p = max(at, block); p < block + 64; ++p) {
//       if (bytes[p] == '\n') {
//         out[written++] = '\n';
//         if (++lines == most) return {p + 1, written, lines, End::lines};
//       } else if (!isStop(p, block + 66)) {
//         out[written++] = bytes[p];
//       } else if (end - p >= length && std::equal(pattern, pattern + length, bytes + p)) {
//         at = p + length;   // left out
//         p = at - 1;
//       } else {
//         return {p, written, lines, End::stop};
//       }
//     }
//   }
//   return {max(at, block), written, lines, End::blocks};
// (keptFrom, which each return gives too, is `at` as it stands there.)
inline constexpr std::size_t kSkipSlack = 128;
struct Skipped {
  enum class End : unsigned char { stop, lines, room, blocks };
  std::size_t at = 0;
  // The bytes from here to `at` were written as they are: the last copy
  // left out ends here, or it is where the scan began.
  std::size_t keptFrom = 0;
  std::size_t written = 0;
  std::size_t lines = 0;
  End end = End::blocks;
};
Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room);

// The first stop in [from, end), or end.
//   while (from < end && !isStop(from, end)) ++from;
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);

// How many bytes from bytes[at] on agree with the pattern, given that the
// first `known` do; at most the pattern's length and what is left before end.
//   m = known; while (m < length && at + m < end && bytes[at + m] == pattern[m]) ++m;
std::size_t matchLength(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known);

// Whether the pattern, of at most sixteen bytes, stands at p, which can be
// read for sixteen bytes whatever the pattern's length.
//   std::equal(p, p + length, pattern)
inline bool headAt(const Scanner& s, const unsigned char* p) {
  std::uint64_t word[2];
  std::uint64_t head[2];
  std::uint64_t mask[2];
  std::memcpy(word, p, sizeof word);
  std::memcpy(head, s.head, sizeof head);
  std::memcpy(mask, s.headMask, sizeof mask);
  return (((word[0] ^ head[0]) & mask[0]) | ((word[1] ^ head[1]) & mask[1])) == 0;
}

// Copies n <= 16 bytes from `from` to `to` (which do not overlap) in at
// most two moves, which overlap where n is not a power of two: no call,
// and no loop, for the few bytes of a short pattern.
//   std::memcpy(to, from, n)
inline void copyShort(unsigned char* to, const unsigned char* from, std::size_t n) {
  assert(n <= 16);
  const auto twoMoves = [&](auto word) {
    constexpr std::size_t kWord = sizeof word;
    decltype(word) tail;
    std::memcpy(&word, from, kWord);
    std::memcpy(&tail, from + n - kWord, kWord);
    std::memcpy(to, &word, kWord);
    std::memcpy(to + n - kWord, &tail, kWord);
  };
  if (n >= 8) {
    twoMoves(std::uint64_t{});
  } else if (n >= 4) {
    twoMoves(std::uint32_t{});
  } else if (n >= 2) {
    twoMoves(std::uint16_t{});
  } else if (n == 1) {
    *to = *from;
  }
}

// The first position at or after `from` whose byte is not `value`, or end.
//   while (from < end && bytes[from] == value) ++from;
std::size_t runEnd(const Scanner& s, const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value);

// The first position at or after `from` (>= period) whose byte differs from
// the one `period` before it, or end: where text that repeats itself every
// `period` bytes stops doing so.
//   while (from < end && bytes[from] == bytes[from - period]) ++from;
std::size_t periodEnd(const Scanner& s, const unsigned char* bytes, std::size_t from,
                      std::size_t end, std::size_t period);

// What compactBytes took and copied.
struct Compacted {
  std::size_t consumed = 0;  // bytes taken, from `from` on
  std::size_t written = 0;   // bytes copied to `out`
  std::size_t lineEnds = 0;  // newlines and NULs among the bytes taken
};

// Copies the bytes of [from, end) that are neither `drop` nor a NUL to
// `out`, in order, until `most` (>= 1) line ends (a newline or a NUL) are
// taken or the bytes run out. `out` has room for end - from + 16 bytes; the
// ones past what is copied may be overwritten.
//   while (from < end && ends < most) {
//     const unsigned char c = bytes[from++];
//     if (c == '\n' || c == 0) ++ends;
//     if (c != drop && c != 0) out[written++] = c;
//   }
Compacted compactBytes(const Scanner& s, const unsigned char* bytes, std::size_t from,
                       std::size_t end, unsigned char drop, std::size_t most, unsigned char* out);

// The stack's entry types, narrowest first: F(type) for each. Every
// template over an entry type is instantiated from this one list, in the
// file that defines it.
#define CENSOR_FOR_EACH_ENTRY_TYPE(F) F(std::uint8_t) F(std::uint16_t) F(std::uint32_t)

// The stack-entry scans, for each entry type. `value` is not deduced
// (std::type_identity_t): Entry comes from the entries alone, and a value of
// any integer type converts to it.
//
// How many of entries[0, size), counted down from the last, equal `value`,
// at most `limit`.
//   n = 0; while (n < limit && n < size && entries[size - 1 - n] == value) ++n;
template <class Entry>
std::size_t topRunLength(const Scanner& s, const Entry* entries, std::size_t size,
                         std::type_identity_t<Entry> value, std::size_t limit);

// The first index at or after `from` whose entry is not `value`, or size.
//   while (from < size && entries[from] == value) ++from;
template <class Entry>
std::size_t entryRunEnd(const Scanner& s, const Entry* entries, std::size_t from, std::size_t size,
                        std::type_identity_t<Entry> value);

// Line ends (newlines and NULs) in [from, end), counted up to `most`: how
// many, and the position just after the last one counted (from if none).
// It finds where a group's lines end without censoring them.
//   count = 0; after = from;
//   for (i = from; i < end && count < most; ++i)
//     if (bytes[i] == '\n' || bytes[i] == 0) ++count, after = i + 1;
struct LineEnds {
  std::size_t count = 0;
  std::size_t after = 0;
};
LineEnds countLineEnds(Kernel kernel, const unsigned char* bytes, std::size_t from, std::size_t end,
                       std::size_t most);

// The line ends (newlines and NULs) among the sixty-four bytes from `at`,
// as bits, bit i for bytes[at + i]; all sixty-four bytes are read.
//   for (i = 0; i < 64; ++i)
//     if (bytes[at + i] == '\n' || bytes[at + i] == 0) mask |= 1 << i;
std::uint64_t lineEndMask(Kernel kernel, const unsigned char* bytes, std::size_t at);

// Walks the stops of one buffer in order, sixty-four positions' worth found
// at once: a stop depends only on the bytes, which do not change while they
// are scanned.
struct StopCursor {
  std::size_t blockAt = 0;
  std::uint64_t mask = 0;  // stops at blockAt + bit; valid while `valid`
  bool valid = false;
};

// The first stop at or after `at`, or `end`, as findStop; `at` only moves
// forward between calls on one cursor.
inline std::size_t nextStop(const Scanner& s, const unsigned char* bytes, std::size_t at,
                            std::size_t end, StopCursor& cursor) {
  assert(at <= end && (!cursor.valid || at >= cursor.blockAt));
  if (cursor.valid && at < cursor.blockAt + 64) {
    const std::uint64_t rest = cursor.mask >> (at - cursor.blockAt);
    if (rest != 0) return at + static_cast<std::size_t>(std::countr_zero(rest));
    at = cursor.blockAt + 64;
  }
  cursor.valid = false;
  if (at + 66 > end) return findStop(s, bytes, at, end);
  const std::uint64_t mask = stopMask64(s, bytes, at);
  if (mask == 0) return findStop(s, bytes, at + 64, end);  // a long run
  cursor = StopCursor{at, mask, true};
  return at + static_cast<std::size_t>(std::countr_zero(mask));
}

}  // namespace censor

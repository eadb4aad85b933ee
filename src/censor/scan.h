#pragma once

#include <cstddef>
#include <cstdint>

#include "censor/pattern.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define CENSOR_HAVE_SSE2 1
#endif

// The bytes that can change anything in a line with nothing held back: a
// newline, a NUL, and a first pattern byte, except where the bytes after it
// settle that it is written as it is. That is so when its follower neither
// extends nor restarts (the mismatch writes the first byte, and the
// follower is then an ordinary byte); and, for patterns of three bytes or
// more whose fallback cannot apply to a two-byte match, when the follower
// extends and the byte after that neither extends nor restarts.
struct StopBytes {
  unsigned char first = '\n';  // a newline for an empty pattern: it stops anyway
  unsigned char second = '\n';
  unsigned char third = '\n';
  bool pairs = false;    // patterns of two bytes or more
  bool triples = false;  // patterns of three bytes or more, lastFirstIndex not 1
};

inline StopBytes stopBytesOf(const Pattern& pattern) {
  StopBytes s;
  if (pattern.length >= 1) s.first = pattern.firstByte;
  if (pattern.length >= 2) {
    s.second = pattern.bytes[1];
    s.pairs = true;
  }
  if (pattern.length >= 3 && pattern.lastFirstIndex != 1) {
    s.third = pattern.bytes[2];
    s.triples = true;
  }
  return s;
}

// Whether a first byte at bytes[i] stops, with `end` the end of what is known.
inline bool firstByteStops(const StopBytes& s, const unsigned char* bytes, std::size_t i,
                           std::size_t end) {
  if (!s.pairs || i + 1 == end) return true;
  const unsigned char follower = bytes[i + 1];
  if (follower == s.first) return true;
  if (follower != s.second) return false;
  if (!s.triples || i + 2 == end) return true;
  return bytes[i + 2] == s.first || bytes[i + 2] == s.third;
}

// The position of the first stop in [from, end), or `end`.
inline std::size_t findStopPortable(const unsigned char* bytes, std::size_t from, std::size_t end,
                                    const StopBytes& s) {
  for (; from < end; ++from) {
    const unsigned char b = bytes[from];
    if (b == '\n' || b == 0) return from;
    if (b == s.first && firstByteStops(s, bytes, from, end)) return from;
  }
  return end;
}

#if defined(CENSOR_HAVE_SSE2)
// The stop bytes spread over sixteen lanes, made once per scan.
struct StopVectors {
  __m128i first;
  __m128i second;
  __m128i third;
  __m128i newline;
  __m128i zero;
  __m128i everyFirst;   // all set when every first byte stops
  __m128i everySecond;  // all set when every extending follower stops
};

inline StopVectors stopVectorsOf(const StopBytes& s) {
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i zero = _mm_setzero_si128();
  return StopVectors{_mm_set1_epi8(static_cast<char>(s.first)),
                     _mm_set1_epi8(static_cast<char>(s.second)),
                     _mm_set1_epi8(static_cast<char>(s.third)),
                     _mm_set1_epi8('\n'),
                     zero,
                     s.pairs ? zero : ones,
                     s.triples ? zero : ones};
}

// The stops among the sixteen positions from bytes + at, as a bit mask;
// reads eighteen bytes.
inline unsigned stopMaskSse2(const unsigned char* bytes, std::size_t at, const StopVectors& v) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 1));
  const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 2));
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(x, v.newline), _mm_cmpeq_epi8(x, v.zero));
  const __m128i afterSecond = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(z, v.first), _mm_cmpeq_epi8(z, v.third)), v.everySecond);
  const __m128i follower = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, v.first), v.everyFirst),
                                        _mm_and_si128(_mm_cmpeq_epi8(y, v.second), afterSecond));
  const __m128i hits = _mm_or_si128(ends, _mm_and_si128(_mm_cmpeq_epi8(x, v.first), follower));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// Sixteen positions at a time; the last positions go the portable way.
inline std::size_t findStopSse2(const unsigned char* bytes, std::size_t from, std::size_t end,
                                const StopBytes& s, const StopVectors& v) {
  while (from + 18 <= end) {
    const unsigned mask = stopMaskSse2(bytes, from, v);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 16;
  }
  return findStopPortable(bytes, from, end, s);
}
#endif

// How many bytes from bytes[at] on agree with the pattern, at most `limit`
// (the pattern's length or what is left of the buffer, whichever is less),
// given that the first `known` do.
inline std::size_t matchLengthPortable(const unsigned char* bytes, std::size_t at,
                                       std::size_t limit, const unsigned char* pat,
                                       std::size_t known) {
  std::size_t m = known;
  while (m < limit && bytes[at + m] == pat[m]) ++m;
  return m;
}

#if defined(CENSOR_HAVE_SSE2)
// `head` holds the pattern's first sixteen bytes (padded); with sixteen
// bytes of input to spare one comparison answers for patterns that short.
inline std::size_t matchLengthSse2(const unsigned char* bytes, std::size_t at, std::size_t limit,
                                   std::size_t available, const unsigned char* pat,
                                   const __m128i& head, std::size_t known) {
  if (available < 16) return matchLengthPortable(bytes, at, limit, pat, known);
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
  const auto differ = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, head))) | 0x10000u;
  const auto m = static_cast<std::size_t>(__builtin_ctz(differ));
  if (m < 16 || limit <= 16) return m < limit ? m : limit;
  return matchLengthPortable(bytes, at, limit, pat, 16);
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CENSOR_HAVE_AVX2 1
// Thirty-two positions at a time, for long runs; only where the processor
// has AVX2 (avx2Available()).
std::size_t findStopAvx2(const unsigned char* bytes, std::size_t from, std::size_t end,
                         const StopBytes& s);
// The stops among the sixty-four positions from bytes + at, as a bit mask;
// reads sixty-six bytes.
std::uint64_t stopMask64Avx2(const unsigned char* bytes, std::size_t at, const StopBytes& s);
inline bool avx2Available() {
  return static_cast<bool>(__builtin_cpu_supports("avx2"));
}
#endif

// What a scan for stops needs, made once per scan of a buffer.
struct StopScan {
  StopBytes bytes;
#if defined(CENSOR_HAVE_SSE2)
  StopVectors vectors;
#endif
  bool avx2 = false;  // sixty-four positions at a time with AVX2
};

inline StopScan stopScanOf(const Pattern& pattern) {
  StopScan scan;
  scan.bytes = stopBytesOf(pattern);
#if defined(CENSOR_HAVE_SSE2)
  scan.vectors = stopVectorsOf(scan.bytes);
#endif
#if defined(CENSOR_HAVE_AVX2)
  scan.avx2 = avx2Available();
#endif
  return scan;
}

#if defined(CENSOR_HAVE_SSE2)
// The stops among the sixty-four positions from bytes + at; reads sixty-six
// bytes.
inline std::uint64_t stopMask64(const unsigned char* bytes, std::size_t at, const StopScan& scan) {
#if defined(CENSOR_HAVE_AVX2)
  if (scan.avx2) return stopMask64Avx2(bytes, at, scan.bytes);
#endif
  return std::uint64_t{stopMaskSse2(bytes, at, scan.vectors)} |
         std::uint64_t{stopMaskSse2(bytes, at + 16, scan.vectors)} << 16 |
         std::uint64_t{stopMaskSse2(bytes, at + 32, scan.vectors)} << 32 |
         std::uint64_t{stopMaskSse2(bytes, at + 48, scan.vectors)} << 48;
}
#endif

// Stops are often near: the first positions are looked at inline, longer
// runs with the widest scan the processor has.
inline std::size_t findStop(const unsigned char* bytes, std::size_t from, std::size_t end,
                            const StopScan& scan) {
#if defined(CENSOR_HAVE_SSE2)
  for (int block = 0; block < 3 && from + 18 <= end; ++block) {
    const unsigned mask = stopMaskSse2(bytes, from, scan.vectors);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 16;
  }
#if defined(CENSOR_HAVE_AVX2)
  if (avx2Available()) return findStopAvx2(bytes, from, end, scan.bytes);
#endif
  return findStopSse2(bytes, from, end, scan.bytes, scan.vectors);
#else
  return findStopPortable(bytes, from, end, scan.bytes);
#endif
}

// The first position at or after `from` whose byte is not `value`, or `end`.
inline std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                          unsigned char value) {
#if defined(CENSOR_HAVE_SSE2)
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  while (from + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const auto differ = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, v))) & 0xFFFFu;
    if (differ != 0) return from + static_cast<std::size_t>(__builtin_ctz(differ));
    from += 16;
  }
#endif
  while (from < end && bytes[from] == value) ++from;
  return from;
}

// How many of entries[0, size), counted down from the last, equal `value`,
// at most `limit`.
inline std::size_t topRunLength(const std::int32_t* entries, std::size_t size, std::int32_t value,
                                std::size_t limit) {
  std::size_t n = 0;
#if defined(CENSOR_HAVE_SSE2)
  const __m128i v = _mm_set1_epi32(value);
  while (n + 4 <= limit && n + 4 <= size) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + size - n - 4));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(x, v)));
    if (equal != 0xFFFFu) {
      // Lanes from the top down: the highest lane is the entry nearest the top.
      return n + static_cast<std::size_t>(__builtin_clz(~equal << 16)) / 4;
    }
    n += 4;
  }
#endif
  while (n < limit && n < size && entries[size - 1 - n] == value) ++n;
  return n;
}

// Walks the stops of one buffer in order, sixty-four positions' worth of
// them found at once: a stop depends only on the bytes, which do not change
// while they are scanned.
struct StopCursor {
  std::size_t blockAt = 0;
  std::uint64_t mask = 0;  // stops at blockAt + bit; valid while `valid`
  bool valid = false;
};

// The first stop at or after `at`, or `end`; `at` only moves forward
// between calls on one cursor.
inline std::size_t nextStop(const unsigned char* bytes, std::size_t at, std::size_t end,
                            const StopScan& scan, StopCursor& cursor) {
#if defined(CENSOR_HAVE_SSE2)
  if (cursor.valid && at < cursor.blockAt + 64) {
    const std::uint64_t rest = cursor.mask >> (at - cursor.blockAt);
    if (rest != 0) return at + static_cast<std::size_t>(__builtin_ctzll(rest));
    at = cursor.blockAt + 64;
  }
  cursor.valid = false;
  if (at + 66 > end) return findStop(bytes, at, end, scan);
  const std::uint64_t mask = stopMask64(bytes, at, scan);
  if (mask == 0) return findStop(bytes, at + 64, end, scan);  // a long run
  cursor = StopCursor{at, mask, true};
  return at + static_cast<std::size_t>(__builtin_ctzll(mask));
#else
  (void)cursor;
  return findStop(bytes, at, end, scan);
#endif
}

// The first position i in [from, end) whose byte differs from the one
// `period` before it (from >= period), or `end`: where text that repeats
// itself every `period` bytes stops doing so.
inline std::size_t findPeriodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                                 std::size_t period) {
#if defined(CENSOR_HAVE_SSE2)
  while (from + 16 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from - period));
    const auto differ = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
    if (differ != 0) return from + static_cast<std::size_t>(__builtin_ctz(differ));
    from += 16;
  }
#endif
  while (from < end && bytes[from] == bytes[from - period]) ++from;
  return from;
}

#pragma once

#include <cstddef>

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
// Sixteen positions at a time, each byte looked at with the two after it;
// the last positions go the portable way.
inline std::size_t findStopSse2(const unsigned char* bytes, std::size_t from, std::size_t end,
                                const StopBytes& s) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(s.first));
  const __m128i second = _mm_set1_epi8(static_cast<char>(s.second));
  const __m128i third = _mm_set1_epi8(static_cast<char>(s.third));
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i everyFirst = s.pairs ? zero : ones;
  const __m128i everySecond = s.triples ? zero : ones;
  while (from + 18 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 1));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 2));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(x, newline), _mm_cmpeq_epi8(x, zero));
    const __m128i afterSecond = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(z, first), _mm_cmpeq_epi8(z, third)), everySecond);
    const __m128i follower = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(y, first), everyFirst),
        _mm_and_si128(_mm_cmpeq_epi8(y, second), afterSecond));
    const __m128i hits = _mm_or_si128(ends, _mm_and_si128(_mm_cmpeq_epi8(x, first), follower));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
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
inline bool avx2Available() { return __builtin_cpu_supports("avx2") != 0; }
#endif

// Stops are often near: the first sixteen positions are looked at inline,
// longer runs with the widest scan the processor has.
inline std::size_t findStop(const unsigned char* bytes, std::size_t from, std::size_t end,
                            const StopBytes& s) {
#if defined(CENSOR_HAVE_SSE2)
  if (from + 50 <= end) {
    const std::size_t near = findStopSse2(bytes, from, from + 50, s);
    if (near < from + 48) return near;
    from += 48;
  }
#if defined(CENSOR_HAVE_AVX2)
  if (avx2Available()) return findStopAvx2(bytes, from, end, s);
#endif
  return findStopSse2(bytes, from, end, s);
#else
  return findStopPortable(bytes, from, end, s);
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

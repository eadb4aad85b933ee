#pragma once

#include <cstddef>

#include "censor/pattern.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define CENSOR_HAVE_SSE2 1
#endif

// The bytes that can change anything in a line with nothing held back: a
// newline, a NUL, and the pattern's first byte unless the byte after it
// neither extends nor restarts nor ends the line (the mismatch then writes
// both, just as if neither had been looked at).
struct StopBytes {
  unsigned char first = '\n';  // a newline for an empty pattern: it stops anyway
  unsigned char second = '\n';
  bool pairs = false;  // a first byte can be plain (patterns of two bytes or more)
};

inline StopBytes stopBytesOf(const Pattern& pattern) {
  StopBytes s;
  if (pattern.length >= 1) s.first = pattern.firstByte;
  if (pattern.length >= 2) {
    s.second = pattern.bytes[1];
    s.pairs = true;
  }
  return s;
}

inline bool followerStops(const StopBytes& s, unsigned char b) {
  return b == s.second || b == s.first || b == '\n' || b == 0;
}

// The position of the first stop in [from, end), or `end`. A first byte in
// the last position stops: what follows it is not known yet.
inline std::size_t findStopPortable(const unsigned char* bytes, std::size_t from, std::size_t end,
                                    const StopBytes& s) {
  for (; from < end; ++from) {
    const unsigned char b = bytes[from];
    if (b == '\n' || b == 0) return from;
    if (b == s.first && (!s.pairs || from + 1 == end || followerStops(s, bytes[from + 1]))) {
      return from;
    }
  }
  return end;
}

#if defined(CENSOR_HAVE_SSE2)
// Sixteen positions at a time, each byte compared with its follower too; the
// last sixteen go the portable way.
inline std::size_t findStopSse2(const unsigned char* bytes, std::size_t from, std::size_t end,
                                const StopBytes& s) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(s.first));
  const __m128i second = _mm_set1_epi8(static_cast<char>(s.second));
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const __m128i everyFirst = s.pairs ? zero : _mm_set1_epi8(-1);
  while (from + 17 <= end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + 1));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(x, newline), _mm_cmpeq_epi8(x, zero));
    const __m128i follower = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(y, second), _mm_cmpeq_epi8(y, first)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(y, newline), _mm_cmpeq_epi8(y, zero)), everyFirst));
    const __m128i hits = _mm_or_si128(ends, _mm_and_si128(_mm_cmpeq_epi8(x, first), follower));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 16;
  }
  return findStopPortable(bytes, from, end, s);
}
#endif

inline std::size_t findStop(const unsigned char* bytes, std::size_t from, std::size_t end,
                            const StopBytes& s) {
#if defined(CENSOR_HAVE_SSE2)
  return findStopSse2(bytes, from, end, s);
#else
  return findStopPortable(bytes, from, end, s);
#endif
}

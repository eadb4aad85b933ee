// The kernels sixteen bytes at a time, on every x86-64 processor.
#include "censor/scan/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "censor/scan/compact.h"
#include "censor/scan/stop_mask.h"

namespace censor {

namespace {

// Runs the scans sixteen positions at a time by comparing vectors, turning the result into a bit
// mask, and reading the answer off its lowest or highest set bit. The struct supplies the vector
// operations that the shared stop and compaction templates are built with, while the run, period,
// match and entry scans use the intrinsics more directly. Loops that walk up to a bound take whole
// vectors only while these fit, then hand the remainder to the portable kernel. The stop scans
// read the Scanner's lanes, so makeLanes has to come before them.
struct Sse2 {
  using Vec = __m128i;
  static Vec load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Vec lanes(const unsigned char* p) {
    // An aligned load, which faults on an address that is not a multiple of sixteen; the alignas
    // on the Scanner's arrays is what permits it. Text goes through load instead.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Vec eq(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  static Vec any(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec both(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec zero() { return _mm_setzero_si128(); }
  static Vec splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static unsigned mask(Vec v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
  static std::size_t copyKept(unsigned char* out, const unsigned char* p, std::uint64_t keep) {
    return copyKeptRuns<Sse2>(out, p, keep);
  }
};

// Positions where a and b differ, one bit a byte.
unsigned differ16(__m128i a, __m128i b) {
  // The complement also sets the sixteen bits above the lanes, so they are cleared: callers take a
  // nonzero result to mean a difference.
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
}

// Sixteen bytes of entries: 16, 8 or 4 of them, each lane `value`.
template <class Entry>
__m128i entryLanes(Entry value) {
  if constexpr (sizeof(Entry) == 1) {
    return _mm_set1_epi8(static_cast<char>(value));
  } else if constexpr (sizeof(Entry) == 2) {
    return _mm_set1_epi16(static_cast<short>(value));
  } else {
    return _mm_set1_epi32(static_cast<int>(value));
  }
}

// One bit a byte, set for the bytes of the entries from p on that equal
// their lane of v.
template <class Entry>
unsigned equalEntries(const Entry* p, __m128i v) {
  // An equal entry sets sizeof(Entry) adjacent bits, so callers divide a bit position by that size
  // to get an entry index.
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if constexpr (sizeof(Entry) == 1) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
  } else if constexpr (sizeof(Entry) == 2) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(x, v)));
  } else {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi32(x, v)));
  }
}

}  // namespace

namespace sse2 {

std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  const unsigned char* p = bytes + at;
  // Each part is widened before its shift, since a 32-bit value cannot be shifted by 32 or 48. The
  // last part looks two bytes past its positions, hence the 66 bytes read.
  return std::uint64_t{stopMaskOf<Sse2>(s, p)} | std::uint64_t{stopMaskOf<Sse2>(s, p + 16)} << 16 |
         std::uint64_t{stopMaskOf<Sse2>(s, p + 32)} << 32 |
         std::uint64_t{stopMaskOf<Sse2>(s, p + 48)} << 48;
}

StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  return stopLinesOf<Sse2>(s, bytes + at);
}

Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room) {
  const __m128i head = _mm_load_si128(reinterpret_cast<const __m128i*>(s.head));
  // One bit for each pattern byte within the head: length 3 gives 0b111. From sixteen on the mask
  // is full, which also keeps the shift count in range.
  const unsigned bits = length >= 16 ? 0xFFFFu : (1u << length) - 1;
  // The stopLines64 call is qualified because argument-dependent lookup through Scanner would also
  // find censor::stopLines64, with the same parameters, and be ambiguous.
  return skipOf(
      pattern, length, bytes, at, end, most, out, room,
      [&s](const unsigned char* b, std::size_t a) { return sse2::stopLines64(s, b, a); },
      [](unsigned char* to, const unsigned char* from) { std::memcpy(to, from, 64); },
      [head, bits](const unsigned char* p) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bytes past a short pattern are masked out of the comparison; for a pattern longer than
        // sixteen bytes this settles only its head.
        return (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, head))) & bits) == bits;
      });
}

std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end) {
  // Sixteen positions need eighteen bytes, as the rule looks at the two bytes after each. Nearer
  // the end a follower may be unknown, which the portable scan has to take into account.
  while (from + 18 <= end) {
    const unsigned mask = stopMaskOf<Sse2>(s, bytes + from);
    if (mask != 0) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    from += 16;
  }
  return portable::findStop(s, bytes, from, end);
}

std::size_t matchLength(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known) {
  if (end - at < 16) return portable::matchLength(pattern, length, bytes, at, end, known);
  // The extra bit 16 gives ctz a set bit to find when all sixteen bytes agree, making m 16. The
  // comparison starts over from byte 0, so `known` is not needed here.
  const unsigned d = differ16(Sse2::load(bytes + at), Sse2::lanes(s.head)) | 0x10000u;
  const auto m = static_cast<std::size_t>(__builtin_ctz(d));
  // The head is zero-padded, so m can run past a short pattern: with length 3, a zero byte in the
  // text after a full match gives m of at least 4, cut back to 3.
  if (m < 16 || length <= 16) return m < length ? m : length;
  return portable::matchLength(pattern, length, bytes, at, end, 16);
}

std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value) {
  const __m128i v = _mm_set1_epi8(static_cast<char>(value));
  for (; from + 16 <= end; from += 16) {
    const unsigned d = differ16(Sse2::load(bytes + from), v);
    if (d != 0) return from + static_cast<std::size_t>(__builtin_ctz(d));
  }
  return portable::runEnd(bytes, from, end, value);
}

std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period) {
  // With a period below sixteen the two loads overlap, which is harmless: both only read the text,
  // so each byte is still compared with the one `period` before it.
  for (; from + 16 <= end; from += 16) {
    const unsigned d = differ16(Sse2::load(bytes + from), Sse2::load(bytes + from - period));
    if (d != 0) return from + static_cast<std::size_t>(__builtin_ctz(d));
  }
  return portable::periodEnd(bytes, from, end, period);
}

Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out) {
  return compactOf<Sse2>(bytes, from, end, drop, most, out);
}

template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit) {
  constexpr std::size_t kLanes = 16 / sizeof(Entry);
  const __m128i v = entryLanes(value);
  std::size_t n = 0;
  // Testing against limit as well as size keeps a full vector of equal entries from taking the
  // count past limit.
  for (; n + kLanes <= limit && n + kLanes <= size; n += kLanes) {
    const unsigned equal = equalEntries(entries + size - n - kLanes, v);
    // Lanes from the top down: the highest lane is the entry nearest the top.
    if (equal != 0xFFFFu) {
      // The shift drops the upper half and puts the top lane at bit 31, so clz counts the equal
      // bytes from the top. With 16-bit entries of which only the top two match, it gives 4, and 4
      // / 2 = 2 entries.
      return n + static_cast<std::size_t>(__builtin_clz(~equal << 16)) / sizeof(Entry);
    }
  }
  // The n entries already counted come off both the size and the limit, so the portable count goes
  // on just below them.
  return n + portable::topRunLength(entries, size - n, value, limit - n);
}

template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value) {
  constexpr std::size_t kLanes = 16 / sizeof(Entry);
  const __m128i v = entryLanes(value);
  for (; from + kLanes <= size; from += kLanes) {
    const unsigned d = ~equalEntries(entries + from, v) & 0xFFFFu;
    // With 32-bit entries, a first difference in the third one sets bit 8, and 8 / 4 = 2 is its
    // offset from `from`.
    if (d != 0) return from + static_cast<std::size_t>(__builtin_ctz(d)) / sizeof(Entry);
  }
  return portable::entryRunEnd(entries, from, size, value);
}

// The template bodies are visible only in this file, so callers elsewhere link against these
// instantiations.
#define CENSOR_INSTANTIATE(Entry)                                                   \
  template std::size_t topRunLength(const Entry*, std::size_t, Entry, std::size_t); \
  template std::size_t entryRunEnd(const Entry*, std::size_t, std::size_t, Entry);
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace sse2

}  // namespace censor
#endif

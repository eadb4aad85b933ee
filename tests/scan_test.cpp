// The vectorised scans against the portable ones and against plain loops,
// over random buffers made of the bytes that matter.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "censor/scan.h"

namespace {

using Random = std::mt19937_64;

Pattern patternOf(const std::vector<unsigned char>& bytes) {
  Pattern p;
  p.bytes = bytes;
  p.length = static_cast<std::int32_t>(bytes.size());
  if (!bytes.empty()) p.firstByte = bytes[0];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == p.firstByte) p.lastFirstIndex = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < 16 && i < bytes.size(); ++i) p.head[i] = bytes[i];
  return p;
}

// Buffers of a, b, c, newline, NUL and x in random proportions.
std::vector<unsigned char> randomBuffer(Random& r, std::size_t n) {
  static const unsigned char kBytes[] = {'a', 'b', 'c', '\n', 0, 'x'};
  std::vector<unsigned char> weights(std::size(kBytes));
  for (auto& w : weights) w = static_cast<unsigned char>(r() % 8);
  weights[0] += 1;
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<unsigned char> b(n + 64);  // room for the wide loads past the end
  for (std::size_t i = 0; i < n; ++i) b[i] = kBytes[pick(r)];
  return b;
}

// cppcheck-suppress constParameter ; drawing from the engine advances it
Pattern randomPattern(Random& r) {
  static const char* const kPatterns[] = {"",     "a",   "ab",   "aa",  "abc", "aba",
                                          "abab", "aab", "abca", "cab", "xa"};
  const char* p = kPatterns[r() % std::size(kPatterns)];
  return patternOf(std::vector<unsigned char>(p, p + std::char_traits<char>::length(p)));
}

TEST(Scan, StopsAgreeOnEveryPath) {
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    Random r(seed);
    const Pattern pattern = randomPattern(r);
    const std::size_t n = r() % 300;
    const auto buffer = randomBuffer(r, n);
    const unsigned char* b = buffer.data();
    const StopScan scan = stopScanOf(pattern);
    StopCursor cursor;
    std::size_t walked = 0;
    for (std::size_t from = 0; from <= n; ++from) {
      const std::size_t want = findStopPortable(b, from, n, scan.bytes);
      ASSERT_EQ(findStop(b, from, n, scan), want) << "seed " << seed << " from " << from;
#if defined(CENSOR_HAVE_SSE2)
      ASSERT_EQ(findStopSse2(b, from, n, scan.bytes, scan.vectors), want) << "seed " << seed;
#endif
#if defined(CENSOR_HAVE_AVX2)
      if (avx2Available()) {
        ASSERT_EQ(findStopAvx2(b, from, n, scan.bytes), want) << "seed " << seed;
      }
#endif
#if defined(CENSOR_HAVE_AVX2)
      if (avx2Available() && from + 66 <= n) {
        std::uint64_t wide = 0;
        for (std::size_t i = 0; i < 64; ++i) {
          if (findStopPortable(b, from + i, n, scan.bytes) == from + i)
            wide |= std::uint64_t{1} << i;
        }
        ASSERT_EQ(stopMask64Avx2(b, from, scan.bytes), wide) << "seed " << seed;
      }
#endif
      // The cursor walks forward: from each stop it found to the next.
      if (from == walked) {
        const std::size_t next = nextStop(b, from, n, scan, cursor);
        ASSERT_EQ(next, want) << "seed " << seed << " from " << from;
        walked = next + 1 + r() % 3;
      }
    }
  }
}

TEST(Scan, MatchLengthAndRuns) {
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    Random r(seed);
    const Pattern pattern = randomPattern(r);
    const std::size_t n = r() % 80;
    const auto buffer = randomBuffer(r, n);
    const unsigned char* b = buffer.data();
    for (std::size_t at = 0; at < n; ++at) {
      const std::size_t length = pattern.bytes.size();
      const std::size_t limit = length < n - at ? length : n - at;
      std::size_t want = 0;
      while (want < limit && b[at + want] == pattern.bytes[want]) ++want;
      const std::size_t known = want > 0 ? r() % (want + 1) : 0;
      ASSERT_EQ(matchLengthPortable(b, at, limit, pattern.bytes.data(), known), want);
#if defined(CENSOR_HAVE_SSE2)
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.head));
      ASSERT_EQ(matchLengthSse2(b, at, limit, n - at, pattern.bytes.data(), head, known), want)
          << "seed " << seed << " at " << at;
#endif
      std::size_t run = at;
      while (run < n && b[run] == b[at]) ++run;
      ASSERT_EQ(runEnd(b, at, n, b[at]), run);
      for (std::size_t period = 1; period <= at && period <= 5; ++period) {
        std::size_t same = at;
        while (same < n && b[same] == b[same - period]) ++same;
        ASSERT_EQ(findPeriodEnd(b, at, n, period), same) << "seed " << seed;
      }
    }
  }
}

TEST(Scan, TopRunLength) {
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    Random r(seed);
    std::vector<std::int32_t> entries(r() % 40);
    for (auto& e : entries) e = r() % 4 == 0 ? 1 : 0;
    const std::size_t limit = r() % 50;
    std::size_t want = 0;
    while (want < limit && want < entries.size() && entries[entries.size() - 1 - want] == 0) ++want;
    ASSERT_EQ(topRunLength(entries.data(), entries.size(), 0, limit), want) << "seed " << seed;
  }
}

}  // namespace

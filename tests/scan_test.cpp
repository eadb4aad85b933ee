// Every scan kernel this machine runs against the plain definition of what
// it finds, on random buffers at random alignments with random padding on
// either side; and the stop rule itself against the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "censor/pattern.h"
#include "censor/rules.h"
#include "kernels_here.h"
#include "memory_io.h"
#include "random.h"

using namespace censor;

namespace {

std::vector<unsigned char> bytesOf(const std::string& s) {
  return {s.begin(), s.end()};
}

// Patterns of the bytes the kernels look for, up to 20 of them, now and
// then empty.
constexpr PatternShape kScanPatterns{.letters = "abcx\xff", .longest = 20, .emptyOneIn = 26};

// A line's bytes with the ones that matter in random proportions.
std::string randomBytes(Random& r, std::size_t n) {
  static const char kBytes[] = {'a', 'b', 'c', '\n', 0, 'x', '\xff'};
  std::vector<unsigned> weights(std::size(kBytes));
  for (auto& w : weights) w = static_cast<unsigned>(below(r, 8));
  weights[0] += 1;
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::string s(n, 'a');
  for (char& c : s) c = kBytes[pick(r)];
  return s;
}

// The bytes placed at a random alignment with 0 to 80 bytes of padding
// before and after; the kernels see only [begin, end).
struct Placed {
  std::vector<unsigned char> storage;
  std::size_t begin = 0;
  std::size_t end = 0;
};

Placed place(Random& r, const std::string& bytes) {
  Placed p;
  p.begin = below(r, 81);
  p.end = p.begin + bytes.size();
  p.storage.resize(p.end + below(r, 81));
  for (auto& b : p.storage) b = static_cast<unsigned char>(r());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    p.storage[p.begin + i] = static_cast<unsigned char>(bytes[i]);
  }
  return p;
}

// A position stops unless the rules are bound to write its byte as it is:
// a first byte whose follower neither extends nor restarts; or (patterns of
// three bytes or more with lastFirstIndex other than 1) whose follower
// extends without restarting and the byte after neither extends nor
// restarts; or (patterns whose second byte is not the first) whose follower
// restarts and the byte after neither extends a one-byte segment nor
// restarts.
bool naiveStop(const std::string& p, const unsigned char* b, std::size_t i, std::size_t end) {
  const auto u = [&](std::size_t j) { return static_cast<unsigned char>(p[j]); };
  std::size_t k = 0;
  for (std::size_t j = 0; j < p.size(); ++j) k = u(j) == u(0) ? j : k;
  if (b[i] == '\n' || b[i] == 0) return true;
  if (p.empty() || b[i] != u(0)) return false;
  if (p.size() >= 2 && i + 1 < end && b[i + 1] != u(0) && b[i + 1] != u(1)) return false;
  if (p.size() >= 2 && u(1) != u(0) && i + 2 < end && b[i + 1] == u(0) && b[i + 2] != u(0) &&
      b[i + 2] != u(1)) {
    return false;
  }
  return !(p.size() >= 3 && k != 1 && i + 2 < end && b[i + 1] == u(1) && b[i + 1] != u(0) &&
           b[i + 2] != u(0) && b[i + 2] != u(2));
}

TEST(ScanKernels, StopsAsDefined) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 2000 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = randomPattern(r, kScanPatterns);
      const Pattern pattern = makePattern(bytesOf(pat), kernel);
      const Placed buf = place(r, randomBytes(r, below(r, 300)));
      const unsigned char* b = buf.storage.data();
      std::size_t want = buf.end;
      for (std::size_t from = buf.end + 1; from-- > buf.begin;) {
        if (from < buf.end && naiveStop(pat, b, from, buf.end)) want = from;
        ASSERT_EQ(findStop(pattern.scanner, b, from, buf.end), want)
            << "seed " << seed << " from " << from - buf.begin;
        if (from + 66 <= buf.end) {
          std::uint64_t mask = 0;
          for (std::size_t i = 0; i < 64; ++i) {
            if (naiveStop(pat, b, from + i, buf.end)) mask |= std::uint64_t{1} << i;
          }
          ASSERT_EQ(stopMask64(pattern.scanner, b, from), mask) << "seed " << seed;
          std::uint64_t lines = 0;
          for (std::size_t i = 0; i < 64; ++i) {
            if (b[from + i] == '\n') lines |= std::uint64_t{1} << i;
          }
          const StopLines split = stopLines64(pattern.scanner, b, from);
          ASSERT_EQ(split.stops, mask & ~lines) << "seed " << seed;
          ASSERT_EQ(split.lines, lines) << "seed " << seed;
          ASSERT_EQ(split.lineCount, static_cast<std::size_t>(std::popcount(lines)));
        }
      }
      // The cursor walks forward from each stop it finds to a later place.
      StopCursor cursor;
      for (std::size_t at = buf.begin; at < buf.end;) {
        std::size_t stop = at;
        while (stop < buf.end && !naiveStop(pat, b, stop, buf.end)) ++stop;
        ASSERT_EQ(nextStop(pattern.scanner, b, at, buf.end, cursor), stop) << "seed " << seed;
        at = stop + 1 + below(r, 3);
      }
    }
  }
}

// The model of skipOccurrences: its plain loop.
Skipped naiveSkip(const std::string& pat, const unsigned char* b, std::size_t at, std::size_t end,
                  std::size_t most, std::string& out, std::size_t room) {
  std::size_t lines = 0;
  std::size_t keptFrom = at;
  const auto result = [&](std::size_t where, Skipped::End why) {
    return Skipped{where, keptFrom, out.size(), lines, why};
  };
  std::size_t block = at;
  for (; block + 66 <= end; block += 64) {
    if (at >= block + 64) continue;
    if (out.size() + kSkipSlack > room) return result(std::max(at, block), Skipped::End::room);
    for (std::size_t p = std::max(at, block); p < block + 64; ++p) {
      if (b[p] == '\n') {
        out += '\n';
        if (++lines == most) return result(p + 1, Skipped::End::lines);
      } else if (!naiveStop(pat, b, p, block + 66)) {
        out += static_cast<char>(b[p]);
      } else if (end - p >= pat.size() && std::memcmp(b + p, pat.data(), pat.size()) == 0) {
        keptFrom = at = p + pat.size();
        p = at - 1;
      } else {
        return result(p, Skipped::End::stop);
      }
    }
  }
  return result(std::max(at, block), Skipped::End::blocks);
}

TEST(ScanKernels, SkipsOccurrencesAsDefined) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
      Random r(seed);
      std::string pat = randomPattern(r, kScanPatterns);
      if (pat.empty()) pat = "a";
      // Now and then a pattern longer than a block, whose copies take in
      // whole blocks.
      if (seed % 16 == 0) pat += std::string(50 + below(r, 100), 'x') + pat;
      const Pattern pattern = makePattern(bytesOf(pat), kernel);
      Placed buf = place(r, randomText(r, pat, below(r, 120)));
      // The kernel reads up to 64 bytes past the end.
      buf.storage.resize(std::max(buf.storage.size(), buf.end + 64));
      const unsigned char* b = buf.storage.data();
      for (std::size_t from = buf.begin; from <= buf.end; from += 1 + below(r, 90)) {
        const std::size_t most = 1 + below(r, below(r, 2) == 0 ? 4 : 100);
        const std::size_t room = below(r, 4) == 0 ? kSkipSlack + below(r, 300) : 4096;
        std::string want;
        const Skipped model = naiveSkip(pat, b, from, buf.end, most, want, room);
        std::vector<unsigned char> out(room);
        const Skipped got = skipOccurrences(pattern.scanner, pattern.bytes.data(), pat.size(), b,
                                            from, buf.end, most, out.data(), room);
        ASSERT_EQ(std::tie(got.at, got.keptFrom, got.written, got.lines, got.end),
                  std::tie(model.at, model.keptFrom, model.written, model.lines, model.end))
            << "seed " << seed << " from " << from - buf.begin;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), got.written), want)
            << "seed " << seed;
      }
    }
  }
}

TEST(ScanKernels, MatchesRunsAndPeriods) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = randomPattern(r, kScanPatterns);
      const Pattern pattern = makePattern(bytesOf(pat), kernel);
      const Scanner& s = pattern.scanner;
      // Copies of the pattern cut short, so that long matches happen.
      std::string text = randomBytes(r, below(r, 40));
      while (text.size() < 120) text += pat.substr(0, below(r, pat.size() + 2)) + randomBytes(r, 2);
      const Placed buf = place(r, text.substr(0, below(r, text.size() + 1)));
      const unsigned char* b = buf.storage.data();
      const auto* p = pattern.bytes.data();
      for (std::size_t at = buf.begin; at < buf.end; ++at) {
        std::size_t m = 0;
        while (m < pat.size() && at + m < buf.end && b[at + m] == p[m]) ++m;
        const std::size_t known = below(r, m + 1);
        ASSERT_EQ(matchLength(s, p, pat.size(), b, at, buf.end, known), m) << "seed " << seed;
        std::size_t run = at;
        while (run < buf.end && b[run] == b[at]) ++run;
        ASSERT_EQ(runEnd(s, b, at, buf.end, b[at]), run) << "seed " << seed;
        for (std::size_t period = 1; period <= at - buf.begin && period <= 6; ++period) {
          std::size_t same = at;
          while (same < buf.end && b[same] == b[same - period]) ++same;
          ASSERT_EQ(periodEnd(s, b, at, buf.end, period), same) << "seed " << seed;
        }
      }
    }
  }
}

TEST(ScanKernels, CompactsAsDefined) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
      Random r(seed);
      const auto drop = static_cast<unsigned char>("abcx\xff"[below(r, 5)]);
      const Pattern pattern = makePattern({drop}, kernel);
      // Long enough for several blocks; now and then no line end at all.
      std::string text = randomBytes(r, below(r, 500));
      if (below(r, 6) == 0) std::erase_if(text, [](char c) { return c == '\n' || c == 0; });
      const Placed buf = place(r, text);
      const unsigned char* b = buf.storage.data();
      const std::size_t from = buf.begin + below(r, text.size() + 1);
      const std::size_t most = below(r, 4) == 0 ? 1000 : 1 + below(r, 12);
      std::vector<unsigned char> want;
      std::size_t at = from;
      std::size_t ends = 0;
      while (at < buf.end && ends < most) {
        const unsigned char c = b[at++];
        if (c == '\n' || c == 0) ++ends;
        if (c != drop && c != 0) want.push_back(c);
      }
      // Room for what may be copied and the sixteen bytes past it, then a
      // guard that must stay as it was.
      const std::size_t room = buf.end - from + 16;
      std::vector<unsigned char> out(room + 32, 0xA5);
      const Compacted c = compactBytes(pattern.scanner, b, from, buf.end, drop, most, out.data());
      ASSERT_EQ(c.consumed, at - from) << "seed " << seed;
      ASSERT_EQ(c.lineEnds, ends) << "seed " << seed;
      ASSERT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + static_cast<long>(c.written)),
                want)
          << "seed " << seed;
      ASSERT_TRUE(std::all_of(out.begin() + static_cast<long>(room), out.end(),
                              [](unsigned char g) { return g == 0xA5; }))
          << "seed " << seed;
    }
  }
}

// Stack entries of one width: runs of one value, broken by values that
// differ from it in one byte only, at a random alignment.
template <class Entry>
void checkEntryRuns(Kernel kernel) {
  const Pattern pattern = makePattern(bytesOf("ab"), kernel);
  const Scanner& s = pattern.scanner;
  for (std::uint64_t seed = 1; seed <= 1500 && !testing::Test::HasFailure(); ++seed) {
    Random r(seed);
    const auto value = static_cast<Entry>(below(r, 2) == 0 ? below(r, 3) : r());
    const auto byte = static_cast<unsigned>(below(r, sizeof(Entry))) * 8;
    const auto other = static_cast<Entry>(value ^ (Entry{1} << byte));
    std::vector<Entry> storage(below(r, 100) + 8);
    const std::size_t offset = below(r, 8);
    for (auto& e : storage) e = below(r, 1 + below(r, 40)) == 0 ? other : value;
    const Entry* entries = storage.data() + offset;
    const std::size_t size = storage.size() - offset;
    const std::size_t limit = below(r, size + 20);
    std::size_t n = 0;
    while (n < limit && n < size && entries[size - 1 - n] == value) ++n;
    ASSERT_EQ(topRunLength(s, entries, size, value, limit), n) << "seed " << seed;
    for (std::size_t from = 0; from <= size; ++from) {
      std::size_t end = from;
      while (end < size && entries[end] == value) ++end;
      ASSERT_EQ(entryRunEnd(s, entries, from, size, value), end) << "seed " << seed;
    }
  }
}

TEST(ScanKernels, EntryRunsAtEveryWidth) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    checkEntryRuns<std::uint8_t>(kernel);
    checkEntryRuns<std::uint16_t>(kernel);
    checkEntryRuns<std::uint32_t>(kernel);
  }
}

// Line ends counted up to a limit, against the plain loop, with limits
// around the true count so that the limit falls in every part of a block.
TEST(ScanKernels, CountsLineEndsAsDefined) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
      Random r(seed);
      const Placed buf = place(r, randomBytes(r, below(r, 400)));
      const unsigned char* b = buf.storage.data();
      const std::size_t from = buf.begin + below(r, buf.end - buf.begin + 1);
      // The line ends before a place: before a random one, and before the
      // ends of the first blocks of 64 and 256 bytes, where kernels change step.
      const auto endsBefore = [&](std::size_t place) {
        std::size_t n = 0;
        for (std::size_t i = from; i < std::min(place, buf.end); ++i) {
          n += b[i] == '\n' || b[i] == 0 ? 1 : 0;
        }
        return n;
      };
      const std::size_t all = endsBefore(buf.end);
      for (const std::size_t most :
           {std::size_t{0}, std::size_t{1}, below(r, all + 1), all > 0 ? all - 1 : 0, all, all + 1,
            SIZE_MAX, endsBefore(from + below(r, buf.end - from + 1)), endsBefore(from + 64),
            endsBefore(from + 256), endsBefore(from + 256) + 1}) {
        std::size_t count = 0;
        std::size_t after = from;
        for (std::size_t i = from; i < buf.end && count < most; ++i) {
          if (b[i] == '\n' || b[i] == 0) {
            ++count;
            after = i + 1;
          }
        }
        const LineEnds got = countLineEnds(kernel, b, from, buf.end, most);
        ASSERT_EQ(got.count, count) << "seed " << seed << " most " << most;
        ASSERT_EQ(got.after, after) << "seed " << seed << " most " << most;
      }
    }
  }
}

// The line-end mask against the plain loop, at every alignment.
TEST(ScanKernels, MasksLineEndsAsDefined) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
      Random r(seed);
      Placed buf = place(r, randomBytes(r, below(r, 400)));
      // Room for the masks' reads past the end, line ends among it.
      while (buf.storage.size() < buf.end + 128) {
        buf.storage.push_back(static_cast<unsigned char>(below(r, 4) == 0 ? '\n' : r()));
      }
      const unsigned char* b = buf.storage.data();
      for (std::size_t at = 0; at < 64; ++at) {
        std::uint64_t want = 0;
        for (std::size_t i = 0; i < 64; ++i) {
          if (b[buf.begin + at + i] == '\n' || b[buf.begin + at + i] == 0)
            want |= std::uint64_t{1} << i;
        }
        ASSERT_EQ(lineEndMask(kernel, b, buf.begin + at), want) << "seed " << seed;
      }
    }
  }
}

// Every short length is copied whole, and nothing around the copy changes.
TEST(ScanKernels, CopiesShortBytesAsMemcpy) {
  unsigned char from[16];
  for (unsigned i = 0; i < 16; ++i) from[i] = static_cast<unsigned char>(0xA0 + i);
  for (std::size_t n = 0; n <= 16; ++n) {
    unsigned char to[18];
    std::memset(to, 0x55, sizeof to);
    copyShort(to + 1, from, n);
    EXPECT_EQ(std::memcmp(to + 1, from, n), 0) << n;
    EXPECT_EQ(to[0], 0x55) << n;
    for (std::size_t k = n + 1; k < sizeof to; ++k) EXPECT_EQ(to[k], 0x55) << n << " at " << k;
  }
}

// What the stop rule passes over must be what the rules write as it is: a
// first byte that is not a stop, fed to the rules with nothing held along
// with the bytes the rule looked at, comes out unchanged (a NUL aside,
// which ends the line unwritten) and leaves nothing held.
TEST(StopRule, PassesOnlyWhatTheRulesWrite) {
  for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
    Random r(seed);
    const std::string pat = randomPattern(r, kScanPatterns);
    if (pat.empty()) continue;
    const std::string text = randomBytes(r, 1 + below(r, 12));
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (b[i] != static_cast<unsigned char>(pat[0]) || naiveStop(pat, b, i, text.size())) continue;
      const bool pair = b[i + 1] != static_cast<unsigned char>(pat[1]) &&
                        b[i + 1] != static_cast<unsigned char>(pat[0]);
      const std::string looked = text.substr(i, pair ? 2 : 3);
      const Pattern pattern = makePattern(bytesOf(pat));
      InputSource in = inputOver("");
      OutputSink out = memoryOutput();
      CensorState<std::uint8_t> state;
      for (char c : looked) step(static_cast<unsigned char>(c), in, out, pattern, state);
      std::string expected = looked;
      std::erase(expected, '\0');
      ASSERT_EQ(written(out), expected) << "pattern " << pat << " bytes " << looked;
      ASSERT_EQ(state.stack.size, 0U) << "pattern " << pat << " bytes " << looked;
    }
  }
}

}  // namespace

// A pattern remade in place, whatever came before it (the same bytes, other
// bytes, another kernel, nothing), has every field that making it afresh
// gives.
TEST(Pattern, RemadeInPlaceAsMadeAfresh) {
  const std::vector<std::string> patterns = {"",      "",    "ab",  "ab", "aba", "abcab",
                                             "abcab", "aab", "aaa", "x",  ""};
  for (const Kernel first : kernelsHere()) {
    for (const Kernel second : kernelsHere()) {
      Pattern p;
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Kernel kernel = i % 2 == 0 ? first : second;
        const std::vector<unsigned char> bytes = bytesOf(patterns[i]);
        setPattern(p, bytes.data(), bytes.size(), kernel);
        // Lanes made for the pattern before must not stand for this one.
        makeLanes(p.scanner);
        const Pattern fresh = makePattern(bytesOf(patterns[i]), kernel);
        SCOPED_TRACE(patterns[i] + " " + kernelName(first) + "/" + kernelName(second));
        EXPECT_EQ(p.bytes, fresh.bytes);
        EXPECT_EQ(p.length, fresh.length);
        EXPECT_EQ(p.firstByte, fresh.firstByte);
        EXPECT_EQ(p.lastFirstIndex, fresh.lastFirstIndex);
        EXPECT_EQ(p.leadingRun, fresh.leadingRun);
        EXPECT_EQ(p.recurrenceMatch, fresh.recurrenceMatch);
        EXPECT_EQ(p.scanner.kernel, fresh.scanner.kernel);
        EXPECT_EQ(std::memcmp(&p.scanner.rule, &fresh.scanner.rule, sizeof fresh.scanner.rule), 0);
        if (kernel != Kernel::portable) {
          EXPECT_EQ(std::memcmp(p.scanner.firstLanes, fresh.scanner.firstLanes,
                                offsetof(Scanner, kernel) - offsetof(Scanner, firstLanes)),
                    0);
        }
      }
    }
  }
}

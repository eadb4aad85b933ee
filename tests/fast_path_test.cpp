// Each fast path against the rules, and a release against its definition: `step`, fed the same
// bytes from the same state, must consume the same bytes, write the same and end in the same state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "censor/fast_paths.h"
#include "censor/line_censor.h"
#include "censor/rules.h"
#include "kernels_here.h"
#include "memory_io.h"
#include "random.h"

using namespace censor;

namespace {

Pattern patternOf(const std::string& p, Kernel kernel) {
  return makePattern(std::vector<unsigned char>(p.begin(), p.end()), kernel);
}

// What went out through a sink over a temporary file, after a flush.
std::string flushedThrough(OutputSink& out, std::FILE* file) {
  flush(out);
  std::string got(static_cast<std::size_t>(lseek(fileno(file), 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fileno(file), got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
  return got;
}

// `pat` as it is, or, for entries wider than a byte, now and then grown past
// what the next narrower entry indexes, so that entries use their high bytes
// (seldom past 65,536 bytes: the texts made of such patterns are long).
template <class Entry>
std::string widened(Random& r, std::string pat) {
  if (sizeof(Entry) == 1 || below(r, sizeof(Entry) == 2 ? 8 : 32) != 0) return pat;
  const std::size_t narrower = sizeof(Entry) == 2 ? 0x100 : 0x10000;
  const std::size_t length = narrower + 1 + below(r, 4);
  while (pat.size() < length) pat += "abc"[below(r, 3)];
  return pat;
}

// The rules, one value at a time, from the input until it has consumed
// `target` bytes of its buffer with nothing given back waiting and, when
// `empty`, nothing held. Returns how many lines ended; `lastEnded` tells
// whether the last value ended one.
template <class Entry>
int stepUntil(InputSource& in, OutputSink& out, const Pattern& p, CensorState<Entry>& state,
              std::size_t target, bool empty, bool& lastEnded) {
  int ended = 0;
  lastEnded = false;
  while (in.pos != in.readAt + target || !in.pushback.empty() ||
         (empty && state.matchPosition != 0)) {
    if (in.pos >= in.end && in.pushback.empty()) {
      ADD_FAILURE() << "the rules ran past the bytes the fast path consumed";
      break;
    }
    lastEnded = step(next(in), in, out, p, state);
    if (lastEnded) ++ended;
  }
  return ended;
}

// Brings a fresh state to where the rules leave it after `prefix`; false
// when the prefix ends a line or leaves nothing held.
template <class Entry>
bool holding(const std::string& prefix, const Pattern& p, CensorState<Entry>& state) {
  InputSource in = inputOver(prefix);
  static const int kDiscard = open("/dev/null", O_WRONLY | O_CLOEXEC);
  OutputSink out = openOutput(kDiscard);
  while (in.pos < in.end || !in.pushback.empty()) {
    if (step(next(in), in, out, p, state)) return false;
  }
  return state.matchPosition != 0;
}

template <class Entry>
std::vector<std::uint32_t> entriesOf(const CensorState<Entry>& s) {
  return {s.stack.entries, s.stack.entries + s.stack.size};
}

// Text like prose for a pattern: occurrences, newlines and letters, now
// and then a NUL, a part of the pattern or its first byte twice; after
// `filler` bytes that are written as they are.
std::string walkableText(Random& r, const std::string& pat, std::size_t filler) {
  std::string t(filler, '.');
  for (std::size_t n = 20 + below(r, 200); n > 0; --n) {
    switch (below(r, 12)) {
      case 0:
      case 1:
      case 2:
        t += pat;
        break;
      case 3:
      case 4:
        t += '\n';
        break;
      case 5:
        t += below(r, 8) == 0 ? std::string(1, '\0') : pat.substr(0, below(r, pat.size() + 1));
        break;
      case 6:
        t += std::string(2, pat[0]);
        break;
      default:
        t += "abcx. "[below(r, 6)];
    }
  }
  return t;
}

TEST(FastPaths, SettleFirstByteAsTheRules) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = randomPattern(r);
      const Pattern pattern = patternOf(pat, kernel);
      const std::string text = randomText(r, pat, 1 + below(r, 6));
      const auto* b = reinterpret_cast<const unsigned char*>(text.data());
      for (std::size_t at = 0; at < text.size() && !HasFailure(); ++at) {
        if (text[at] != pat[0]) continue;
        std::size_t m = 0;
        while (m < pat.size() && at + m < text.size() && text[at + m] == pat[m]) ++m;
        const std::size_t matched = 1 + below(r, m);
        const Settled s = settleFirstByte(pattern, b, at, text.size(), matched);
        if (s.length == 0) continue;
        SCOPED_TRACE("pattern " + pat + " text " + testing::PrintToString(text.substr(at)));
        InputSource in = inputOver(text.substr(at));
        OutputSink out = memoryOutput();
        CensorState<std::uint8_t> state;
        bool lastEnded = false;
        const int ended = stepUntil(in, out, pattern, state, s.length, true, lastEnded);
        ASSERT_LE(s.kept + s.dropped, s.length);
        const std::size_t after = s.kept + s.dropped;
        ASSERT_EQ(written(out),
                  text.substr(at, s.kept) + text.substr(at + after, s.length - after));
        ASSERT_EQ(ended, s.endsLine ? 1 : 0);
        ASSERT_EQ(lastEnded, s.endsLine);
        ASSERT_EQ(text.compare(at + s.length, s.matchedAfter, pat, 0, s.matchedAfter), 0);
        // The bytes that decide it settle it alone, as they would before any other bytes.
        ASSERT_LE(at + s.decidedBy, text.size());
        const Settled alone = settleFirstByte(pattern, b, at, at + s.decidedBy, matched);
        ASSERT_EQ(std::tie(alone.length, alone.kept, alone.dropped, alone.endsLine,
                           alone.matchedAfter, alone.decidedBy),
                  std::tie(s.length, s.kept, s.dropped, s.endsLine, s.matchedAfter, s.decidedBy));
      }
    }
  }
}

TEST(FastPaths, SettleLinesAsTheRules) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = below(r, 8) == 0 ? "" : randomPattern(r);
      const Pattern pattern = patternOf(pat, kernel);
      // Now and then prose-like lines, many of them, which settleLines walks.
      const bool walkable = !pat.empty() && below(r, 3) == 0;
      const std::string text = walkable ? walkableText(r, pat, below(r, 70))
                                        : randomText(r, pat.empty() ? "a" : pat, 1 + below(r, 30));
      const auto most = static_cast<std::int32_t>(walkable ? 16 + below(r, 40) : 1 + below(r, 4));
      SCOPED_TRACE("pattern " + pat + " text " + testing::PrintToString(text));
      InputSource fast = inputOver(text);
      OutputSink fastOut = memoryOutput();
      BufferScan scan;
      const std::int32_t lines = settleLines(fast, fastOut, pattern, most, scan);
      ASSERT_LE(lines, most);
      InputSource in = inputOver(text);
      OutputSink out = memoryOutput();
      CensorState<std::uint8_t> state;
      bool lastEnded = false;
      const int ended = stepUntil(in, out, pattern, state, fast.pos - fast.readAt, true, lastEnded);
      ASSERT_EQ(written(fastOut), written(out));
      ASSERT_EQ(ended, lines);
      if (lines == most) {
        ASSERT_TRUE(lastEnded);
      }
    }
  }
}

// The walk against the rules: from a place with nothing held, `step` over
// the bytes the walk took writes what the walk wrote and left to be
// written, ends as many lines and holds nothing; where the walk stopped
// short of its lines with room for a block, it is at a first byte that no
// occurrence starts at. With `outputBytes`, the output is a buffer of that
// size that grows a little at a time, so that the walk runs out of room
// between blocks.
void checkWalk(const std::string& pat, Kernel kernel, const std::string& text, std::size_t filler,
               std::int32_t most, std::size_t outputBytes = 0) {
  SCOPED_TRACE("pattern " + testing::PrintToString(pat) + " text " + testing::PrintToString(text));
  const Pattern pattern = patternOf(pat, kernel);
  const InputSource fast = inputOver(text);
  const unsigned char* bytes = fast.buffer.data();
  OutputSink fastOut =
      outputBytes > 0 ? openCollector(std::vector<unsigned char>(outputBytes), 0) : memoryOutput();
  const Walked walked =
      walkOccurrences(pattern, bytes, fast.pos, fast.pos + filler, fast.end, most, fastOut);
  ASSERT_TRUE(walked.plainStart <= walked.at && walked.at <= fast.end);
  append(fastOut, bytes + walked.plainStart, walked.at - walked.plainStart);
  ASSERT_LE(walked.lines, most);
  InputSource in = inputOver(text);
  OutputSink out = memoryOutput();
  CensorState<std::uint8_t> state;
  bool lastEnded = false;
  const int ended = stepUntil(in, out, pattern, state, walked.at - fast.pos, true, lastEnded);
  ASSERT_EQ(written(fastOut), written(out));
  ASSERT_EQ(ended, walked.lines);
  if (walked.lines == most) {
    ASSERT_TRUE(lastEnded);
  } else if (walked.at + 66 <= fast.end) {
    const std::size_t at = walked.at - fast.pos;
    ASSERT_TRUE(text[at] == pat[0] && text.compare(at, pat.size(), pat) != 0)
        << "stopped at " << at;
  }
}

TEST(FastPaths, WalkOccurrencesAsTheRules) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = randomPattern(r);
      const std::size_t filler = below(r, 70);
      checkWalk(pat, kernel, walkableText(r, pat, filler), filler,
                static_cast<std::int32_t>(1 + below(r, 40)), seed % 3 == 0 ? 100 : 0);
    }
    // Where the blocks run out just after first bytes that the bytes after
    // the last block decide: written as they stand once those come, held
    // until then. The same where the output's room runs out there: with
    // 383 bytes free, the walk has room for four blocks.
    for (const auto& [pat, last] : std::vector<std::pair<std::string, std::string>>{
             {"abc", "abx"}, {"abc", ".ax"}, {"abc", "aax"}, {"ab", "aax"}}) {
      std::string text(62, '.');
      text.append(last).append(20, '.');
      checkWalk(pat, kernel, text, 0, 10);
      text = std::string(254, '.');
      text.append(last).append(200, '.');
      checkWalk(pat, kernel, text, 0, 10, 384);
    }
  }
}

// A one-byte pattern as a compaction: the rules over the same bytes consume
// as much, write the same and end as many lines. The output buffer is now
// and then small, so that the compaction fills it and hands it over
// between its pieces.
TEST(FastPaths, CompactLinesAsTheRules) {
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 2000 && !HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat(1, "abc"[below(r, 3)]);
      const Pattern pattern = patternOf(pat, kernel);
      const std::string text = randomText(r, pat, 1 + below(r, 120));
      const auto most = static_cast<std::int32_t>(below(r, 4) == 0 ? 100000 : 1 + below(r, 10));
      SCOPED_TRACE("pattern " + pat + " text " + testing::PrintToString(text));
      InputSource fast = inputOver(text);
      std::FILE* fastFile = std::tmpfile();
      ASSERT_NE(fastFile, nullptr);
      OutputSink fastOut = openOutput(fileno(fastFile));
      fastOut.handOverLines = false;
      if (below(r, 2) == 0) fastOut.buffer.resize(18 + below(r, 100));
      const std::int32_t lines = compactLines(fast, fastOut, pattern, most);
      const std::string got = flushedThrough(fastOut, fastFile);
      std::fclose(fastFile);
      ASSERT_LE(lines, most);
      ASSERT_TRUE(lines == most || fast.pos == fast.end);
      InputSource in = inputOver(text);
      OutputSink out = memoryOutput();
      CensorState<std::uint8_t> state;
      bool lastEnded = false;
      const int ended = stepUntil(in, out, pattern, state, fast.pos - fast.readAt, true, lastEnded);
      ASSERT_EQ(got, written(out));
      ASSERT_EQ(ended, lines);
      if (lines == most) {
        ASSERT_TRUE(lastEnded);
      }
    }
  }
}

// The loop that chooses between the fast paths and the rules, with what it
// found in the buffer kept while it steps, falls back and holds; now and
// then with a pattern on either side of a boundary between entry widths.
TEST(FastPaths, CensorLinesAsTheRules) {
  static const std::size_t kBoundaryLengths[] = {255, 256, 257, 258, 65535, 65536, 65537, 65538};
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
      Random r(seed);
      std::string pat = randomPattern(r);
      std::size_t pieces = 1 + below(r, 40);
      if (seed % 16 == 0) {
        const std::size_t length = kBoundaryLengths[below(r, std::size(kBoundaryLengths))];
        while (pat.size() < length) pat += "abc"[below(r, 3)];
        pieces = 1 + below(r, 4);
      }
      Pattern pattern = patternOf(pat, kernel);
      // Now and then prose-like lines, enough of them for walks.
      std::string text = !pat.empty() && seed % 4 == 1 ? walkableText(r, pat, below(r, 70))
                                                       : randomText(r, pat, pieces);
      // The rules over the whole text, with entries that hold any index; it
      // is cut where they end their last line.
      // Long spans go straight to the descriptor: the output is a file.
      InputSource in = inputOver(text);
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      OutputSink out = openOutput(fileno(file));
      CensorState<std::uint32_t> state;
      std::int32_t lines = 0;
      std::size_t cut = 0;
      std::string want;
      while (in.pos < in.end || !in.pushback.empty()) {
        if (!step(next(in), in, out, pattern, state)) continue;
        ++lines;
        cut = in.pos - in.readAt;
        want = flushedThrough(out, file);
      }
      std::fclose(file);
      if (lines == 0) continue;
      text.resize(cut);
      InputSource fast = inputOver(text);
      std::FILE* fastFile = std::tmpfile();
      ASSERT_NE(fastFile, nullptr);
      OutputSink fastOut = openOutput(fileno(fastFile));
      SCOPED_TRACE("seed " + std::to_string(seed) + " pattern of " + std::to_string(pat.size()));
      LineCensorState lineState;
      startLines(lineState, pattern);
      const std::int32_t ended = censorLines(fast, fastOut, pattern, lineState, lines);
      const std::string got = flushedThrough(fastOut, fastFile);
      std::fclose(fastFile);
      ASSERT_EQ(ended, lines);
      ASSERT_EQ(fast.pos, fast.end);
      ASSERT_EQ(got, want);
    }
  }
}

// The paths that change the stack, for entries of type Entry.
template <class Entry>
void holdRunAsTheRules() {
  SCOPED_TRACE(std::to_string(sizeof(Entry)) + "-byte entries");
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !testing::Test::HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = widened<Entry>(r, randomPattern(r));
      const Pattern pattern = patternOf(pat, kernel);
      const std::string prefix =
          pat.substr(0, 1) + randomText(r, pat, below(r, pat.size() > 1000 ? 2 : 4));
      CensorState<Entry> fastState;
      CensorState<Entry> state;
      if (!holding(prefix, pattern, fastState) || !holding(prefix, pattern, state)) continue;
      const std::string text = randomText(r, pat, 1 + below(r, pat.size() > 1000 ? 2 : 8));
      SCOPED_TRACE("seed " + std::to_string(seed) + " pattern " + pat.substr(0, 20) + " of " +
                   std::to_string(pat.size()));
      InputSource fast = inputOver(text);
      const bool atMismatch = holdRun(fast, pattern, fastState);
      const std::size_t taken = fast.pos - fast.readAt;
      InputSource in = inputOver(text);
      OutputSink out = memoryOutput();
      bool lastEnded = false;
      ASSERT_EQ(stepUntil(in, out, pattern, state, taken, false, lastEnded), 0);
      ASSERT_EQ(written(out), "");
      ASSERT_EQ(fastState.matchPosition, state.matchPosition);
      ASSERT_EQ(entriesOf(fastState), entriesOf(state));
      if (atMismatch) {
        ASSERT_LT(taken, text.size());
        const auto match = static_cast<std::size_t>(state.matchPosition);
        ASSERT_NE(text[taken], pat[match]);
        ASSERT_NE(text[taken], pat[0]);
      } else {
        ASSERT_TRUE(state.matchPosition == 0 || taken == text.size());
      }
    }
  }
}

TEST(FastPaths, HoldRunAsTheRulesAtEveryWidth) {
  holdRunAsTheRules<std::uint8_t>();
  holdRunAsTheRules<std::uint16_t>();
  holdRunAsTheRules<std::uint32_t>();
}

// Short lines of bytes drawn from the pattern's own: every kind of step
// comes every few bytes, as in dense input.
std::string letterLines(Random& r, const std::string& pat, std::size_t lines) {
  std::string t;
  for (; lines > 0; --lines) {
    for (std::size_t n = below(r, 15); n > 0; --n) t += pat[below(r, pat.size())];
    t += '\n';
  }
  return t;
}

// The rules a byte at a time with the state in registers, by branches or
// by the table of next match positions, from states the rules leave
// (nothing held, or segments held), within random budgets, into output
// buffers now and then small enough to fill: the same bytes consumed, the
// same output, the same state; and it stops early only before a byte it
// leaves to `step`.
template <class Entry>
void denseRunAsTheRules() {
  SCOPED_TRACE(std::to_string(sizeof(Entry)) + "-byte entries");
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 3000 && !testing::Test::HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = below(r, 16) == 0 ? "" : widened<Entry>(r, randomPattern(r));
      Pattern pattern = patternOf(pat, kernel);
      CensorState<Entry> fastState;
      CensorState<Entry> state;
      if (!pat.empty() && below(r, 2) == 0) {
        const std::string prefix = pat.substr(0, 1) + randomText(r, pat, below(r, 4));
        if (!holding(prefix, pattern, fastState) || !holding(prefix, pattern, state)) continue;
      }
      const std::string text =
          !pat.empty() && below(r, 3) == 0
              ? letterLines(r, pat, 1 + below(r, 30))
              : randomText(r, pat.empty() ? "a" : pat, 1 + below(r, pat.size() > 1000 ? 3 : 30));
      const std::size_t budget = 1 + below(r, text.size() + 4);
      const bool small = below(r, 3) == 0;
      SCOPED_TRACE("seed " + std::to_string(seed) + " pattern " + pat.substr(0, 20) + " of " +
                   std::to_string(pat.size()));
      InputSource fast = inputOver(text);
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      OutputSink fastOut = openOutput(fileno(file));
      // Small, but longer than a segment, as the sink requires of a span.
      if (small) fastOut.buffer.resize(pat.size() + 2 + below(r, 40));
      // The output takes what is held and every byte read from one buffer.
      std::size_t heldBytes = 0;
      for (std::uint32_t e : entriesOf(fastState)) heldBytes += e + 1;
      const std::size_t room = fastOut.buffer.size();
      // Half the time through its table of next match positions.
      const bool byTable = below(r, 2) == 0;
      if (byTable) makeNextMatch(pattern);
      const std::size_t taken = byTable && !pattern.nextMatch.empty()
                                    ? denseRun<true>(fast, fastOut, pattern, fastState, budget)
                                    : denseRun(fast, fastOut, pattern, fastState, budget);
      const std::string got = flushedThrough(fastOut, file);
      std::fclose(file);
      ASSERT_EQ(taken, fast.pos - fast.readAt);
      // Long held segments can write more than a memory sink holds.
      InputSource in = inputOver(text);
      std::FILE* modelFile = std::tmpfile();
      ASSERT_NE(modelFile, nullptr);
      OutputSink out = openOutput(fileno(modelFile));
      bool lastEnded = false;
      stepUntil(in, out, pattern, state, taken, false, lastEnded);
      const std::string want = flushedThrough(out, modelFile);
      std::fclose(modelFile);
      ASSERT_EQ(got, want);
      ASSERT_EQ(fastState.matchPosition, state.matchPosition);
      ASSERT_EQ(entriesOf(fastState), entriesOf(state));
      ASSERT_LE(taken, budget);
      if (taken == std::min(budget, text.size()) || small) continue;
      // An early stop is at a byte left to `step`, a fallback that reads
      // again more than repeats the pattern's start, or where the output's
      // buffer is full. An empty pattern, and many segments held at the
      // start, are left to the other paths whole.
      const auto c = static_cast<unsigned char>(text[taken]);
      const auto match = static_cast<std::size_t>(state.matchPosition);
      const bool extends = match < pat.size() && c == static_cast<unsigned char>(pat[match]);
      const bool restarts = !pat.empty() && c == static_cast<unsigned char>(pat[0]);
      const bool fallsBack = !extends && !restarts && pattern.lastFirstIndex >= 1 &&
                             state.matchPosition > pattern.lastFirstIndex + pattern.recurrenceMatch;
      const bool manyHeld = taken == 0 && state.stack.size > kDenseHeldMost;
      const bool full = heldBytes + taken + 1 >= room;
      ASSERT_TRUE(pat.empty() || fallsBack || manyHeld || full) << "stopped at " << taken;
    }
  }
}

TEST(FastPaths, DenseRunAsTheRulesAtEveryWidth) {
  denseRunAsTheRules<std::uint8_t>();
  denseRunAsTheRules<std::uint16_t>();
  denseRunAsTheRules<std::uint32_t>();
}

template <class Entry>
void dropCompletionsAsTheRules() {
  SCOPED_TRACE(std::to_string(sizeof(Entry)) + "-byte entries");
  for (Kernel kernel : kernelsHere()) {
    SCOPED_TRACE(kernelName(kernel));
    for (std::uint64_t seed = 1; seed <= 2000 && !testing::Test::HasFailure(); ++seed) {
      Random r(seed);
      const std::string pat = below(r, 2) == 0 ? "ab" : widened<Entry>(r, randomPattern(r)) + "c";
      const Pattern pattern = patternOf(pat, kernel);
      const auto waiting = static_cast<Entry>(pat.size() - 2);
      // Segments one byte short of an occurrence, with others among them
      // (some alike in their low byte), and a run of the last byte that may
      // outlast them.
      CensorState<Entry> fastState;
      CensorState<Entry> state;
      for (std::size_t n = below(r, 200); n > 0; --n) {
        auto e = below(r, 10) == 0 ? static_cast<Entry>(below(r, pat.size() - 1)) : waiting;
        if (below(r, 10) == 0) e = static_cast<Entry>(waiting & 0xFFu);
        push(fastState.stack, e);
        push(state.stack, e);
      }
      if (state.stack.size == 0) continue;
      state.matchPosition =
          static_cast<std::int32_t>(state.stack.entries[state.stack.size - 1]) + 1;
      std::string text(1, pat.back());
      text.append(below(r, 250), pat.back());
      text += "xc"[below(r, 2)];
      const auto* b = reinterpret_cast<const unsigned char*>(text.data());
      const std::size_t taken = dropCompletions(pattern, fastState.stack, b, 1, text.size());
      InputSource in = inputOver(text.substr(1));
      OutputSink out = memoryOutput();
      bool lastEnded = false;
      stepUntil(in, out, pattern, state, taken, false, lastEnded);
      ASSERT_EQ(entriesOf(fastState), entriesOf(state)) << "seed " << seed;
      // It took every completion the bytes make.
      const bool more = state.stack.size > 0 && 1 + taken < text.size() &&
                        text[1 + taken] == pat.back() &&
                        state.stack.entries[state.stack.size - 1] == waiting;
      ASSERT_FALSE(more) << "seed " << seed;
    }
  }
}

TEST(FastPaths, DropCompletionsAsTheRulesAtEveryWidth) {
  dropCompletionsAsTheRules<std::uint8_t>();
  dropCompletionsAsTheRules<std::uint16_t>();
  dropCompletionsAsTheRules<std::uint32_t>();
}

// A release writes every segment, oldest first, however the runs of equal
// segments are written and wherever the output buffer fills.
template <class Entry>
void releaseWritesEverySegmentOldestFirst() {
  SCOPED_TRACE(std::to_string(sizeof(Entry)) + "-byte entries");
  for (std::uint64_t seed = 1; seed <= 300 && !testing::Test::HasFailure(); ++seed) {
    Random r(seed);
    const std::string pat = widened<Entry>(r, randomPattern(r) + "xyz");
    const Pattern pattern = patternOf(pat, bestKernel());
    CensorState<Entry> state;
    std::string want;
    for (std::size_t runs = below(r, 12); runs > 0; --runs) {
      const auto e = static_cast<Entry>(below(r, 3) == 0 ? below(r, pat.size() - 1) : 0);
      const std::size_t most = e > 1000 || below(r, 2) == 0 ? 3 : 3000;
      for (std::size_t n = 1 + below(r, most); n > 0; --n) {
        push(state.stack, e);
        want += pat.substr(0, static_cast<std::size_t>(e) + 1);
      }
    }
    state.matchPosition =
        state.stack.size == 0
            ? 0
            : static_cast<std::int32_t>(state.stack.entries[state.stack.size - 1]) + 1;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    OutputSink out = openOutput(fileno(file));
    // Small, so that runs cross flushes; it holds any prefix that is not
    // handed over directly.
    out.buffer.resize(pat.size() + 2 + below(r, 200));
    out.used = below(r, out.buffer.size() - 1);
    std::fill_n(out.buffer.begin(), out.used, 'w');
    const std::string before(out.used, 'w');
    release(state, out, pattern);
    EXPECT_EQ(flushedThrough(out, file), before + want) << "seed " << seed;
    EXPECT_EQ(state.stack.size, 0U);
    EXPECT_EQ(state.matchPosition, 0);
    std::fclose(file);
  }
}

TEST(Release, WritesEverySegmentOldestFirstAtEveryWidth) {
  releaseWritesEverySegmentOldestFirst<std::uint8_t>();
  releaseWritesEverySegmentOldestFirst<std::uint16_t>();
  releaseWritesEverySegmentOldestFirst<std::uint32_t>();
}

}  // namespace

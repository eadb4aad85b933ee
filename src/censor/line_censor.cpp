#include "censor/line_censor.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "censor/fast_paths.h"
#include "censor/rules.h"

namespace censor {

namespace {

// How many of the next kFewLinesBytes buffered bytes hold `lines` line
// ends, up to the last of them; 0 where fewer end among them.
std::size_t bytesForLines(const InputSource& in, Kernel kernel, std::int32_t lines) {
  static_assert(kFewLinesBytes == 64, "one mask of line ends");
  const std::size_t n = bufferedCount(in);
  if (n == 0) return 0;
  std::uint64_t ends = lineEndMask(kernel, in.buffer.data(), in.pos);
  if (n < 64) ends &= (std::uint64_t{1} << n) - 1;
  // With the first lines - 1 line ends cleared, the lowest bit left is the last.
  for (std::int32_t k = lines; k > 1 && ends != 0; --k) ends &= ends - 1;
  return ends == 0 ? 0 : static_cast<std::size_t>(std::countr_zero(ends)) + 1;
}

// denseRun over the next `budget` buffered bytes, among which `lines` line
// ends come, by branches or (kByTable) through the pattern's table: how
// many lines end among the bytes it takes.
template <bool kByTable = false, class Entry>
std::int32_t denseLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                        CensorState<Entry>& state, std::size_t budget, std::size_t lines) {
  const std::size_t from = in.pos;
  const std::size_t taken = denseRun<kByTable>(in, out, pattern, state, budget);
  if (taken < budget) {
    lines =
        countLineEnds(pattern.scanner.kernel, in.buffer.data(), from, from + taken, SIZE_MAX).count;
  }
  return static_cast<std::int32_t>(lines);
}

// How many of the bytes after the first kWarmBytes of bytes[0, n) a
// guess from the few bytes before each misses (a table of what followed
// each such history last, under a hash): a measure of how well a branch
// predictor can follow the text, made of the bytes alone, so that the
// same bytes always make the same choice.
constexpr std::size_t kSampleBytes = 1024;
constexpr std::size_t kWarmBytes = 256;
std::size_t guessesMissed(const unsigned char* bytes, std::size_t n) {
  constexpr std::size_t kSlots = 4096;
  unsigned char followed[kSlots] = {};
  std::uint32_t history = 0;
  std::size_t missed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char& guess = followed[(history ^ history >> 12) % kSlots];
    missed += static_cast<std::size_t>(i >= kWarmBytes && guess != bytes[i]);
    guess = bytes[i];
    history = (history << 4 ^ bytes[i]) & 0xFFFFFFU;
  }
  return missed;
}

// Which of denseRun's loops takes the next dense stretch: by its table of
// next match positions where the text ahead is hard to guess (more than
// kHardGuesses of kSampleBytes - kWarmBytes guesses miss: random short
// lines of a few letters), where the loop by branches mispredicts at
// nearly every byte; by branches elsewhere, where its branches follow the
// text. Chosen again every kDenseProbe-th stretch, as the text may change.
// Returns whether the table takes it; makes the pattern's table where it is
// first wanted.
constexpr std::uint32_t kDenseProbe = 32;
constexpr std::size_t kHardGuesses = (kSampleBytes - kWarmBytes) * 3 / 10;
bool byTable(DenseCount& density, Pattern& pattern, const InputSource& in) {
  if (density.stretches++ % kDenseProbe == 0) {
    const std::size_t n = bufferedCount(in);
    density.byTable =
        n >= kSampleBytes && guessesMissed(bufferedBytes(in), kSampleBytes) > kHardGuesses;
  }
  if (!density.byTable) return false;
  if (pattern.nextMatch.empty()) {
    try {
      makeNextMatch(pattern);
    } catch (const std::bad_alloc&) {
      pattern.nextMatch.clear();  // the branches need no table
    }
  }
  return !pattern.nextMatch.empty();
}

// censorLinesWith for a pattern of one byte, whose lines hold nothing: the
// buffer is compacted in bulk, and next() and the rules take the rest.
template <class Entry>
[[gnu::noinline]] std::int32_t compactedLines(InputSource& in, OutputSink& out,
                                              const Pattern& pattern, CensorState<Entry>& state,
                                              std::int32_t most) {
  std::int32_t done = 0;
  while (done < most && !inputExhausted(in)) {
    if (bufferedCount(in) > 0) {
      done += compactLines(in, out, pattern, most - done);
      if (done == most) break;
    }
    const int c = next(in);
    if (c == NO_INPUT_YET) break;
    if (step(c, in, out, pattern, state)) ++done;
  }
  return done;
}

// censorLines with stack entries of type Entry.
template <class Entry>
std::int32_t censorLinesWith(InputSource& in, OutputSink& out, Pattern& pattern,
                             CensorState<Entry>& state, std::int32_t most) {
  // A one-byte pattern's stack has one-byte entries.
  if constexpr (sizeof(Entry) == 1) {
    if (pattern.length == 1 && !out.handOverLines) {
      return compactedLines(in, out, pattern, state, most);
    }
  }
  std::int32_t done = 0;
  // A few lines that all end within the next kFewLinesBytes bytes go a
  // byte at a time: a group of a few short lines is over before setting up
  // a settled run would pay.
  if (most <= kFewLines && state.matchPosition == 0) {  // nothing held
    const std::size_t upTo = bytesForLines(in, pattern.scanner.kernel, most);
    if (upTo > 0) {
      done = denseLines(in, out, pattern, state, upTo, static_cast<std::size_t>(most));
      if (done == most) return done;
    }
  }
  // The lines go on past the few-lines path: the stops are scanned for.
  if (!pattern.scanner.lanesMade) makeLanes(pattern.scanner);
  BufferScan scan;
  // Straight from the buffer while it holds bytes and nothing given back
  // waits in the store: a fast path where one applies, else one step of the
  // rules; next() covers the rest: the store and the end. Once input that
  // has ended for good is used up with nothing held, the rest of the line
  // and every further line would be empty, and the caller drops them.
  while (done < most && !(state.matchPosition == 0 && inputExhausted(in))) {
    if (bufferedCount(in) > 0 && state.matchPosition == 0) {
      assert(betweenSteps(state, pattern));  // nothing held, as settleLines requires
      // On a terminal every line is handed over on its own.
      done += settleLines(in, out, pattern, out.handOverLines ? 1 : most - done, scan);
      if (done == most) break;
      if (scan.dense) [[unlikely]] {
        // Restarts came every few bytes, in short lines: a stretch a byte
        // at a time. settleLines took bytes before it set `dense`, and never
        // sets it on a terminal.
        scan.dense = false;
        const bool table = byTable(scan.density, pattern, in);
        const std::size_t stretch = std::min(bufferedCount(in), scan.density.stretch);
        const auto left = static_cast<std::size_t>(most - done);
        const LineEnds cut =
            countLineEnds(pattern.scanner.kernel, in.buffer.data(), in.pos, in.pos + stretch, left);
        const std::size_t budget = cut.count == left ? cut.after - in.pos : stretch;
        done += table ? denseLines<true>(in, out, pattern, state, budget, cut.count)
                      : denseLines(in, out, pattern, state, budget, cut.count);
        scan.density.afterDense = true;
        continue;
      }
    } else if (bufferedCount(in) > 0 && !holdRun(in, pattern, state)) {
      continue;  // the stack emptied, or the buffer ran out
    }
    const int c = next(in);
    if (c == NO_INPUT_YET) break;
    if (step(c, in, out, pattern, state)) ++done;
  }
  return done;
}

}  // namespace

void startLines(LineCensorState& lines, const Pattern& pattern) {
  // The entry width is the group's, from its pattern's length.
  switch (entryWidth(pattern.length)) {
    case EntryWidth::one:
      if (lines.state.index() != 0) lines.state.emplace<0>();
      break;
    case EntryWidth::two:
      if (lines.state.index() != 1) lines.state.emplace<1>();
      break;
    case EntryWidth::four:
      if (lines.state.index() != 2) lines.state.emplace<2>();
      break;
  }
  std::visit(
      [](auto& state) {
        state.stack.size = 0;
        state.matchPosition = 0;
      },
      lines.state);
}

std::int32_t censorLines(InputSource& in, OutputSink& out, Pattern& pattern, LineCensorState& lines,
                         std::int32_t most) {
  return std::visit([&](auto& state) { return censorLinesWith(in, out, pattern, state, most); },
                    lines.state);
}

bool holdsSegments(const LineCensorState& lines) {
  return std::visit([](const auto& state) { return state.matchPosition != 0; }, lines.state);
}

}  // namespace censor

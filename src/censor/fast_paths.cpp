#include "censor/fast_paths.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

namespace censor {

namespace {

// A run as Settled describes it; checked where runs are made.
Settled settledWell(Settled run) {
  assert(run.kept + run.dropped <= run.length);
  assert(run.length == 0 ? run.decidedBy == 0 && run.matchedAfter == 0 && !run.endsLine
                         : run.length + run.matchedAfter <= run.decidedBy);
  return run;
}

// n bytes written as they are, decided by the first `decidedBy`.
Settled writtenRun(std::size_t n, bool endsLine, std::size_t decidedBy) {
  return {n, n, 0, endsLine, 0, decidedBy};
}

// n bytes that are not written, decided by themselves.
Settled droppedRun(std::size_t n) {
  return {n, 0, n, false, 0, n};
}

// How many copies of the pattern's rest (its bytes after the first) stand
// from `from` on, at most `most`, before `end`.
std::size_t copiesOfRest(const Pattern& p, const unsigned char* bytes, std::size_t from,
                         std::size_t most, std::size_t end) {
  const auto rest = static_cast<std::size_t>(p.length) - 1;
  const std::size_t limit = end - from < most * rest ? end - from : most * rest;
  if (rest == 1) return runEnd(p.scanner, bytes, from, from + limit, p.bytes[1]) - from;
  if (limit < rest) return 0;
  for (std::size_t i = 0; i < rest; ++i) {
    if (bytes[from + i] != p.bytes[1 + i]) return 0;
  }
  return (periodEnd(p.scanner, bytes, from + rest, from + limit, rest) - from) / rest;
}

// A run of r first bytes from `at` to `over` (the second pattern byte is
// not the first, so each restarts), then s copies of the pattern's rest:
// each completes the segment on top, and the one beneath resumes. With
// s = r none is left. With fewer, r - s one-byte segments are left; the top
// one extends with the bytes after the copies that go on with the
// pattern's rest (fewer than a whole copy), and a byte after those that
// neither extends nor restarts (nor is a NUL) fails it. Where it then holds
// no more than the pattern's last first byte, it has no fallback:
// everything held is written, then that byte. Kept out of the stop loop,
// which takes such runs far less often than the stops around them.
[[gnu::noinline]] Settled nestedRun(const Pattern& p, const unsigned char* bytes, std::size_t at,
                                    std::size_t over, std::size_t end) {
  const std::size_t r = over - at;
  const auto rest = static_cast<std::size_t>(p.length) - 1;
  const std::size_t s = copiesOfRest(p, bytes, over, r, end);
  if (s == r) return droppedRun(r + r * rest);
  const std::size_t after = over + s * rest;
  std::size_t m = 0;  // bytes of the rest that extend the top segment
  while (after + m < end && m < rest && bytes[after + m] == p.bytes[1 + m]) ++m;
  if (after + m >= end) return {};
  assert(m < rest);  // a whole copy would have been counted
  const unsigned char c = bytes[after + m];
  if (c == p.firstByte || c == 0) return {};
  if (p.lastFirstIndex >= 1 && 1 + m > static_cast<std::size_t>(p.lastFirstIndex)) return {};
  return {after + m + 1 - at, r - s, s + s * rest, c == '\n', 0, after + m + 1 - at};
}

// After m matched bytes, bytes[at + m] is a first byte that does not
// extend: a restart. When the second pattern byte is not the first, each
// first byte after it restarts again. A byte after the run that neither
// extends nor restarts (nor is a NUL) fails a one-byte segment, which has no
// fallback: everything held is written, then that byte. One that extends
// may start the occurrences nested in the run.
Settled restartRun(const Pattern& p, const unsigned char* bytes, std::size_t at, std::size_t m,
                   std::size_t end) {
  const unsigned char first = p.firstByte;
  if (p.length < 2 || p.bytes[1] == first) return {};
  const std::size_t over = runEnd(p.scanner, bytes, at + m, end, first);
  if (over >= end || bytes[over] == 0) return {};
  if (bytes[over] == p.bytes[1]) return m == 1 ? nestedRun(p, bytes, at, over, end) : Settled{};
  return writtenRun(over + 1 - at, bytes[over] == '\n', over + 1 - at);
}

// The m bytes matched from `at` fail on bytes[at + m], which neither
// extends nor restarts, and the fallback applies (m > k): the first k bytes
// are written, and what is given back to be read again is exactly
// bytes[at + k, at + m], so reading goes on at at + k, with what the
// pattern repeats of its own start known to match there.
Settled fallbackRun(const Pattern& p, std::size_t m) {
  const auto k = static_cast<std::size_t>(p.lastFirstIndex);
  const auto reuse = static_cast<std::size_t>(p.recurrenceMatch);
  Settled run = writtenRun(k, false, m + 1);
  run.matchedAfter = m - k < reuse ? m - k : reuse;
  return run;
}

// Where the text goes on repeating itself with the run's length as period,
// each repetition whose deciding bytes repeat too meets the same outcome.
// Runs wholly written or wholly dropped, and not ending a line, repeat so.
// The next run starting with the same byte is the cheap first test. The
// repetitions are decided by as many more bytes as they take.
inline Settled repeated(const Pattern& p, const unsigned char* bytes, std::size_t at,
                        std::size_t end, Settled run) {
  const std::size_t n = run.length;
  if (n == 0 || at + n + run.decidedBy > end || bytes[at + n] != bytes[at]) return run;
  if ((run.dropped != 0 && run.dropped != n) || run.endsLine) return run;
  const std::size_t until = periodEnd(p.scanner, bytes, at + n, end, n);
  if (until >= at + n + run.decidedBy) {
    const std::size_t more = (until - at - run.decidedBy) / n * n;
    run.length += more;
    run.decidedBy += more;
    run.kept += run.dropped == 0 ? more : 0;
    run.dropped += run.dropped == 0 ? 0 : more;
  }
  return run;
}

// A restart, with bytes[at - 1] the first byte: a new one-byte segment,
// and the run of first bytes that follows it. Where the pattern starts with
// r first bytes and then another byte, each first byte extends the top
// segment until it holds r of them, and the next one, which cannot extend
// it, restarts a new segment: the run goes r bytes a segment. Returns how
// many first bytes after bytes[at - 1] it took, and sets `match` to the
// top segment's length.
template <class Entry>
std::size_t pushFirstRun(const Pattern& p, PendingStack<Entry>& stack, const unsigned char* bytes,
                         std::size_t at, std::size_t end, std::int32_t& match) {
  push(stack, 0);
  match = 1;
  // A pattern of first bytes alone completes occurrences in such a run;
  // most restarts are followed by another byte.
  if (p.leadingRun >= p.length || at == end || bytes[at] != p.firstByte) return 0;
  const std::size_t run = runEnd(p.scanner, bytes, at, end, p.firstByte) - at;
  const auto r = static_cast<std::size_t>(p.leadingRun);
  const std::size_t extended = std::min(run, r - 1);  // into the new segment
  if (extended > 0) setTop(stack, static_cast<std::int32_t>(extended));
  const std::size_t rest = run - extended;
  pushSame(stack, rest / r, r - 1);  // segments of r first bytes
  if (rest % r > 0) push(stack, rest % r - 1);
  match = static_cast<std::int32_t>(rest == 0 ? 1 + extended : rest % r > 0 ? rest % r : r);
  return run;
}

// A newline or a NUL with nothing held: the line ends; the newline is
// written, the NUL is not.
Settled lineEnd(unsigned char byte) {
  return byte == '\n' ? writtenRun(1, true, 1) : Settled{1, 0, 1, true, 0, 1};
}

// settleFirstByte, counting in `restarts` the runs that a first byte
// restarts.
[[gnu::always_inline]] inline Settled settleAt(const Pattern& pattern, const unsigned char* bytes,
                                               std::size_t at, std::size_t end, std::size_t matched,
                                               std::size_t& restarts) {
  const auto length = static_cast<std::size_t>(pattern.length);
  assert(pattern.length >= 1 && at < end && bytes[at] == pattern.firstByte);
  assert(matched >= 1 && matched <= length && at + matched <= end &&
         std::equal(bytes + at, bytes + at + matched, pattern.bytes.data()));
  const std::size_t m =
      matchLength(pattern.scanner, pattern.bytes.data(), length, bytes, at, end, matched);
  if (m == length) {  // an occurrence, dropped
    return settledWell(repeated(pattern, bytes, at, end, droppedRun(length)));
  }
  if (at + m >= end) return {};  // the buffer ends first
  const unsigned char c = bytes[at + m];
  if (c == 0) return {};
  Settled run;
  if (c == pattern.firstByte) {
    run = restartRun(pattern, bytes, at, m, end);
    ++restarts;
  } else if (pattern.lastFirstIndex >= 1 && m > static_cast<std::size_t>(pattern.lastFirstIndex)) {
    run = fallbackRun(pattern, m);
  } else {  // a failed match, written with the byte that failed it
    run = writtenRun(m + 1, c == '\n', m + 1);
  }
  return settledWell(repeated(pattern, bytes, at, end, run));
}

}  // namespace

Settled settleFirstByte(const Pattern& pattern, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t matched) {
  std::size_t restarts = 0;
  return settleAt(pattern, bytes, at, end, matched, restarts);
}

std::int32_t compactLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                          std::int32_t linesLeft) {
  assert(pattern.length == 1 && !out.handOverLines && linesLeft >= 1);
  // The kernel may overwrite sixteen bytes past what it copies, and the
  // buffer keeps room for one more byte.
  constexpr std::size_t kSlack = 16 + 1;
  std::int32_t ended = 0;
  while (ended < linesLeft && bufferedCount(in) > 0) {
    const std::size_t room = out.buffer.size() - out.used;
    if (room <= kSlack) {
      flush(out);
      continue;
    }
    const std::size_t n = std::min(bufferedCount(in), room - kSlack);
    const Compacted c =
        compactBytes(pattern.scanner, in.buffer.data(), in.pos, in.pos + n, pattern.firstByte,
                     static_cast<std::size_t>(linesLeft - ended), out.buffer.data() + out.used);
    out.used += c.written;
    consume(in, c.consumed);
    ended += static_cast<std::int32_t>(c.lineEnds);
  }
  return ended;
}

namespace {

// Whether the pattern stands at bytes[at], before end; the bytes can be
// read for sixteen bytes from `at`.
bool occurrenceAt(const Pattern& pattern, const unsigned char* bytes, std::size_t at,
                  std::size_t end) {
  const auto length = static_cast<std::size_t>(pattern.length);
  constexpr std::size_t kHead = sizeof pattern.scanner.head;
  if (end - at < length || !headAt(pattern.scanner, bytes + at)) return false;
  return length <= kHead ||
         std::memcmp(bytes + at + kHead, pattern.bytes.data() + kHead, length - kHead) == 0;
}

// A pass of settleLines ends at `at`, at a run the buffer's bytes do not
// settle, after ending `ended` lines: whether such ends have come as
// densely as the restarts that hand a stretch over to denseRun.
bool denseBreaks(BufferScan& scan, std::size_t at, std::int32_t ended) {
  if (scan.density.breaksFrom > at) {
    scan.density.breaks = 0;
    scan.density.breaksFrom = at;
    scan.density.linesSinceBreaks = -ended;
  }
  scan.density.linesSinceBreaks += ended;
  if (++scan.density.breaks < kDenseRestarts) return false;
  const bool dense = at - scan.density.breaksFrom < kDenseRestarts * kDenseBreakGap &&
                     scan.density.linesSinceBreaks >= kDenseLines;
  scan.density.breaks = 0;
  scan.density.breaksFrom = kNoWalk;
  if (!dense) scan.density.afterDense = false;
  return dense;
}

// Restarts have been counted dense: the next dense stretch is twice as
// long as the last where one came right before, else kDenseStretch.
void stretchDense(BufferScan& scan) {
  scan.density.stretch = scan.density.afterDense
                             ? std::min(2 * scan.density.stretch, kDenseStretchMost)
                             : kDenseStretch;
}

}  // namespace

[[gnu::noinline]] Walked walkOccurrences(const Pattern& pattern, const unsigned char* bytes,
                                         std::size_t plainStart, std::size_t at, std::size_t end,
                                         std::int32_t linesLeft, OutputSink& out) {
  assert(pattern.length >= 1 && linesLeft >= 1 && !out.handOverLines && plainStart <= at &&
         at <= end);
  const auto length = static_cast<std::size_t>(pattern.length);
  const unsigned char first = pattern.firstByte;
  // Where a first byte that no occurrence starts at comes first, the
  // caller takes it.
  if (bytes[at] == first && !occurrenceAt(pattern, bytes, at, end)) {
    return {at, plainStart, 0, false};
  }
  // The written bytes in [plainStart, at) are appended only where an
  // occurrence follows them; a span long enough to go out as it stands,
  // uncopied, goes first.
  if (at - plainStart >= kDirectBytes) {
    append(out, bytes + plainStart, at - plainStart);
    plainStart = at;
  }
  const std::size_t start = at;
  std::int32_t ended = 0;
  for (;;) {
    // Nothing is held here: this is where the walk began, or after a NUL.
    // The kernel writes after room left for what is pending.
    const std::size_t pending = at - plainStart;
    makeRoomFor(out, kWalkRoom + pending);
    unsigned char* const to = out.buffer.data() + out.used;
    if (pending <= kPaddedCopyBytes) std::memcpy(to, bytes + plainStart, kPaddedCopyBytes);
    const Skipped k = skipOccurrences(pattern.scanner, pattern.bytes.data(), length, bytes, at, end,
                                      static_cast<std::size_t>(linesLeft - ended), to + pending,
                                      out.buffer.size() - out.used - pending - 1);
    ended += static_cast<std::int32_t>(k.lines);
    if (k.keptFrom > at) {
      // An occurrence was left out: what is pending and the kernel's bytes
      // up to the last occurrence are appended; the bytes after it, which
      // the kernel wrote as they are, wait in their turn.
      if (pending > kPaddedCopyBytes) std::memcpy(to, bytes + plainStart, pending);
      out.used += pending + k.written - (k.at - k.keptFrom);
      plainStart = k.keptFrom;
    }
    at = k.at;
    if (k.end == Skipped::End::lines) return {at, plainStart, ended, false};
    if (k.end != Skipped::End::stop) {
      // The blocks or the room ran out. The rules may still hold a first
      // byte or two just before, which the bytes after release: the walk
      // ends before those, after a newline at the latest, where nothing is
      // held.
      const std::size_t least = std::max(start, plainStart);
      while (at > least && bytes[at - 1] != '\n' &&
             (bytes[at - 1] == first || (at - 1 > least && bytes[at - 2] == first))) {
        --at;
      }
      return {at, plainStart, ended, k.end == Skipped::End::blocks};
    }
    // A first byte no occurrence starts at: the caller takes it.
    if (bytes[at] != 0) return {at, plainStart, ended, false};
    // A NUL ends the line and is not written; what is pending goes first.
    appendPadded(out, bytes + plainStart, at - plainStart);
    plainStart = ++at;
    if (++ended == linesLeft) return {at, plainStart, ended, false};
  }
}

// With the program's hot code, ahead of the rest: code that grows
// elsewhere does not move it, and where it lies changed the time of inputs
// it takes nearly whole (random short lines) by up to a tenth, with the
// same instructions.
[[gnu::hot]] std::int32_t settleLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                                      std::int32_t linesLeft, BufferScan& scan) {
  if (scan.rewrites != in.rewrites) {
    // The stops found are gone with the bytes; the count of how densely
    // restarts come is kept.
    const DenseCount density = scan.density;
    scan = BufferScan{StopCursor{}, in.rewrites};
    scan.density = density;
  }
  const unsigned char* const bytes = in.buffer.data();  // at positions of the buffer
  const std::size_t end = bufferedEnd(in);
  std::size_t at = in.pos;
  std::size_t plainStart = at;  // bytes from here to `at` are written, not yet appended
  std::size_t matched = 0;      // after a fallback: at is a first byte, this much matched
  std::int32_t ended = 0;
  // Where first bytes that restart come every few bytes, in short lines,
  // the runs here take them at their highest cost: the pass ends, for
  // denseRun.
  std::size_t restarts = 0;
  std::size_t checked = at;
  std::int32_t endedAtCheck = 0;
  scan.dense = false;
  assert(linesLeft >= 1);
  // The stops before `walkAt` are taken one at a time; from there a walk
  // takes newlines and occurrences a block at a time, up to a stop of
  // another kind, which is taken one at a time again. A walk that takes
  // few bytes makes the next wait, longer each time. No walk on a
  // terminal, for the empty pattern, or for the last few lines of a group
  // (a group of a few short lines is over before a walk would pay).
  const bool walks = pattern.length >= 1 && !out.handOverLines && linesLeft >= kWalkLines;
  // Stops from `stopEnd` on are the buffer's end or where a walk starts.
  std::size_t stopEnd = walks ? std::min(end, std::max(at, scan.walkFrom)) : end;
  while (ended < linesLeft) {
    if (matched == 0) at = nextStop(pattern.scanner, bytes, at, end, scan.cursor);
    if (at >= stopEnd) [[unlikely]] {
      if (at >= end) break;
      if (matched == 0) {
        const std::size_t from = at;
        const Walked walked =
            walkOccurrences(pattern, bytes, plainStart, at, end, linesLeft - ended, out);
        ended += walked.lines;
        at = walked.at;
        plainStart = walked.plainStart;
        // Where the blocks ran out, the rest one at a time; a walk that went
        // far ended at a stop of another kind.
        const bool far = at - from >= kWalkFar;
        if (far) scan.density.afterDense = false;
        scan.walkPause = far ? 0
                         : scan.walkPause == 0
                             ? 1
                             : std::clamp(2 * scan.walkPause, kWalkPause, kWalkPauseMost);
        const std::size_t walkAt = walked.blocksRanOut ? kNoWalk
                                   : far               ? at + 1
                                                       : at + scan.walkPause;
        scan.walkFrom = walkAt;
        stopEnd = std::min(end, walkAt);
        // A first byte where a walk ends is settled here at once, without
        // finding it again: the settling takes any first byte, whether or
        // not the stop scan would stop at it.
        if (ended >= linesLeft || at >= end || bytes[at] != pattern.firstByte) continue;
      }
    }
    if (bytes[at] == '\n') {  // the commonest stop: the line ends, the newline is written
      ++at;
      ++ended;
      continue;
    }
    const bool first = pattern.length >= 1 && bytes[at] == pattern.firstByte;
    if (restarts == kDenseRestarts) {
      if (at - checked < kDenseRestarts * kDenseGap && ended - endedAtCheck >= kDenseLines &&
          !out.handOverLines) {
        scan.dense = true;
        stretchDense(scan);
        break;
      }
      scan.density.afterDense = false;
      restarts = 0;
      checked = at;
      endedAtCheck = ended;
    }
    const Settled s = first ? settleAt(pattern, bytes, at, end, matched > 0 ? matched : 1, restarts)
                            : settledWell(lineEnd(bytes[at]));
    if (s.length == 0) {
      scan.dense = !out.handOverLines && denseBreaks(scan, at, ended);
      if (scan.dense) stretchDense(scan);
      break;
    }
    if (s.dropped > 0) {
      appendPadded(out, bytes + plainStart, at + s.kept - plainStart);
      plainStart = at + s.kept + s.dropped;
    }
    at += s.length;
    matched = s.matchedAfter;
    if (s.endsLine) ++ended;
  }
  appendPadded(out, bytes + plainStart, at - plainStart);
  consume(in, at - in.pos);
  return ended;
}

template <class Entry>
std::size_t dropCompletions(const Pattern& pattern, PendingStack<Entry>& stack,
                            const unsigned char* bytes, std::size_t at, std::size_t end) {
  assert(pattern.length >= 1 && at >= 1 && at <= end);
  assert(bytes[at - 1] == pattern.bytes[static_cast<std::size_t>(pattern.length) - 1]);
  const unsigned char last = bytes[at - 1];
  // One byte short of an occurrence; a pattern of one byte has no such segment.
  if (pattern.length < 2) return 0;
  const std::int32_t waiting = pattern.length - 2;
  const bool chains = stack.size > 0 && top(stack) == waiting && at < end && bytes[at] == last;
  if (!chains) return 0;
  std::size_t taken = 0;
  // Bytes and entries are compared in step, in blocks that double, so the
  // work follows the completions, not the length of the byte run.
  for (std::size_t block = 16;; block *= 2) {
    const std::size_t room = end - at < stack.size ? end - at : stack.size;
    const std::size_t want = block < room ? block : room;
    const std::size_t run = runEnd(pattern.scanner, bytes, at, at + want, last) - at;
    const std::size_t chain = topRunLength(pattern.scanner, stack, waiting, run);
    pop(stack, chain);
    at += chain;
    taken += chain;
    if (chain < block || want == 0) {
      // Every completion the bytes make is taken.
      assert(!(stack.size > 0 && top(stack) == waiting && at < end && bytes[at] == last));
      return taken;
    }
  }
}

template <class Entry>
bool holdRun(InputSource& in, const Pattern& pattern, CensorState<Entry>& state) {
  const unsigned char* const bytes = bufferedBytes(in);
  const std::size_t end = bufferedCount(in);
  const unsigned char* const pat = pattern.bytes.data();
  PendingStack<Entry>& stack = state.stack;
  std::int32_t match = state.matchPosition;
  std::size_t at = 0;
  bool atMismatch = false;
  assert(stack.size > 0 && betweenSteps(state, pattern));
  while (at < end) {
    const unsigned char c = bytes[at++];
    if (c == pat[match]) {  // extend
      if (match + 1 < pattern.length) {
        setTop(stack, match++);
        continue;
      }
      pop(stack);  // an occurrence, dropped
      at += dropCompletions(pattern, stack, bytes, at, end);
      if (stack.size == 0) {
        match = 0;
        break;
      }
      match = top(stack) + 1;
    } else if (c == pattern.firstByte) {  // restart
      at += pushFirstRun(pattern, stack, bytes, at, end, match);
    } else {
      --at;
      atMismatch = true;
      break;
    }
  }
  state.matchPosition = match;
  assert(betweenSteps(state, pattern));
  assert(!atMismatch || (at < end && bytes[at] != pat[match] && bytes[at] != pattern.firstByte));
  consume(in, at);
  return atMismatch;
}

void makeNextMatch(Pattern& pattern) {
  std::vector<unsigned char>& table = pattern.nextMatch;
  table.clear();
  if (pattern.length < 1 || pattern.length > kNextMatchLongest) return;
  const auto length = static_cast<std::size_t>(pattern.length);
  const auto k = static_cast<std::size_t>(pattern.lastFirstIndex);
  const auto recurs = static_cast<std::size_t>(pattern.recurrenceMatch);
  table.resize(length * 256);
  for (std::size_t m = 0; m < length; ++m) {
    unsigned char* const row = table.data() + m * 256;
    // A byte that neither extends nor restarts writes everything held with
    // it; past k it falls back first, and where the m - k bytes read again
    // repeat the pattern's start and are no more than k, the byte then
    // writes everything held too, unless it extends those bytes.
    const bool fallsBack = k >= 1 && m > k;
    const bool clears = !fallsBack || (m - k <= recurs && m - k <= k);
    std::memset(row, clears ? 0 : kNextMatchElse, 256);
    if (fallsBack) row[pattern.bytes[m - k]] = kNextMatchElse;
    // A NUL ends the line.
    row[0] = kNextMatchElse;
    row[pattern.firstByte] = 1;
    row[pattern.bytes[m]] = m + 1 == length ? kNextMatchElse : static_cast<unsigned char>(m + 1);
  }
}

// Out of line, with its state in pointers: its loop keeps all of it in
// registers only where it has them to itself.
//
// Every byte it reads is written at once, held or not: the bytes of the
// held segments, oldest first, are then what the output holds after its
// last byte with nothing held (`settled`). A segment on top holds the
// output's last bytes, those above it having been dropped, so an occurrence
// that completes is dropped from the output's end, and a mismatch writes
// everything held by moving `settled` to the end. What is still held when
// it stops is taken back from the output and left in the stack.
//
// Each of its two loops, by branches or with its table of next match
// positions (kByTable), is compiled on its own, so that the loop by
// branches keeps its registers and its code to itself.
template <bool kByTable, class Entry>
[[gnu::noinline]] std::size_t denseRun(InputSource& in, OutputSink& out, const Pattern& pattern,
                                       CensorState<Entry>& state, std::size_t budget) {
  assert(betweenSteps(state, pattern) && in.pushback.empty());
  assert(!kByTable || pattern.nextMatch.size() == static_cast<std::size_t>(pattern.length) * 256);
  const unsigned char* const nextMatch = pattern.nextMatch.data();
  // An empty pattern holds nothing and restarts nothing: nothing for it here.
  if (out.handOverLines || pattern.length == 0) return 0;
  const unsigned char* const pat = pattern.bytes.data();
  const auto length = static_cast<std::size_t>(pattern.length);
  const unsigned char first = pattern.firstByte;
  // A stack of more than a few segments is left to the hold paths.
  if (state.stack.size > kDenseHeldMost) return 0;
  const unsigned char* const start = in.buffer.data() + in.pos;
  std::size_t take = std::min(in.end - in.pos, budget);
  // Each byte pushes at most one segment: the stack grows before the loop,
  // where memory allows; the rules grow it only where they must.
  try {
    reserveMore(state.stack, take);
  } catch (const std::bad_alloc&) {
    take = state.stack.capacity - state.stack.size;
  }
  Entry* const entries = state.stack.entries;
  const Entry* const heldEnd = entries + state.stack.size;
  // The output takes the held segments' bytes and one byte for each byte
  // read, from room made before the loop.
  std::size_t heldBytes = 0;
  for (const Entry* e = entries; e != heldEnd; ++e) heldBytes += static_cast<std::size_t>(*e) + 1;
  if (out.buffer.size() - out.used <= heldBytes + take) {
    makeRoomFor(out, std::min(heldBytes + take + 1, out.buffer.size() - 1));
    const std::size_t room = out.buffer.size() - out.used;
    if (room <= heldBytes + 1) return 0;
    take = std::min(take, room - heldBytes - 1);
  }
  const unsigned char* const end = start + take;
  const unsigned char* p = start;
  unsigned char* settled = out.buffer.data() + out.used;
  unsigned char* w = settled;
  for (const Entry* e = entries; e != heldEnd; ++e) {
    std::memcpy(w, pat, static_cast<std::size_t>(*e) + 1);
    w += static_cast<std::size_t>(*e) + 1;
  }
  // A failed segment longer than k = lastFirstIndex falls back, and its
  // bytes from k on are read again: those that repeat the pattern's start
  // (up to recurrenceMatch of them) extend a new segment at once; where
  // more are read again, the fallback is left to `step`.
  const auto k = static_cast<std::size_t>(pattern.lastFirstIndex);
  constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  const std::size_t fallbackPast = k >= 1 ? k : kNever;
  const std::size_t stepPast =
      k >= 1 ? k + static_cast<std::size_t>(pattern.recurrenceMatch) : kNever;
  auto match = static_cast<std::size_t>(state.matchPosition);
  Entry* above = entries + state.stack.size;  // just above the top segment
  while (p < end) {
    const unsigned char c = *p++;
    *w++ = c;
    if constexpr (kByTable) {
      const std::size_t after = nextMatch[match * 256 + c];
      if (after != kNextMatchElse) {
        // Extending sets the top segment's entry to match (after >= 2);
        // extending from nothing held and restarting push an entry of 0
        // (after == 1); otherwise everything held is written (after == 0).
        // The entry written above the top then lies in room the stack has
        // (each byte pushes at most one segment), and is not counted.
        const auto setsTop = static_cast<std::size_t>(after >= 2);
        above[-static_cast<std::ptrdiff_t>(setsTop)] =
            static_cast<Entry>((after - 1) & (0 - setsTop));
        const std::size_t keeps = 0 - static_cast<std::size_t>(after != 0);
        above =
            entries +
            ((static_cast<std::size_t>(above - entries) + static_cast<std::size_t>(after == 1)) &
             keeps);
        settled = w - (static_cast<std::size_t>(w - settled) & keeps);
        match = after;
        continue;
      }
    }
    // Between steps match is below the length: pat[match] is a pattern byte.
    if (c == pat[match]) {  // extend; a completed occurrence is dropped
      if (match == 0) {
        *above++ = 0;
      } else {
        above[-1] = static_cast<Entry>(match);
      }
      if (++match == length) {  // dropped from the output's end
        --above;
        w -= length;
        match = above == entries ? 0 : static_cast<std::size_t>(above[-1]) + 1;
        if (above == entries) settled = w;
      }
    } else if (c == first) {  // restart
      *above++ = 0;
      match = 1;
    } else if (match > fallbackPast && c != 0) [[unlikely]] {
      --p;
      --w;
      if (match > stepPast) break;  // a fallback that reads again in full
      // The fallback: the failed segment keeps its first k bytes, and with
      // them everything held is written; its bytes from k on, the output's
      // last, extend a new segment; then c is read again.
      settled = w - (match - k);
      above = entries;
      *above++ = static_cast<Entry>(match - k - 1);
      match -= k;
    } else {  // everything held is written, then c; a NUL ends the line unwritten
      if (c == 0) [[unlikely]]
        --w;
      settled = w;
      above = entries;
      match = 0;
    }
  }
  const auto held = static_cast<std::size_t>(above - entries);
  state.stack.size = held;
  state.matchPosition = static_cast<std::int32_t>(match);
  out.used = static_cast<std::size_t>(settled - out.buffer.data());
  const auto taken = static_cast<std::size_t>(p - start);
  consume(in, taken);
  assert(betweenSteps(state, pattern));
  assert(state.stack.size > 0 || settled == w);
  return taken;
}

#define CENSOR_INSTANTIATE(Entry)                                                                  \
  template std::size_t denseRun<false>(InputSource&, OutputSink&, const Pattern&,                  \
                                       CensorState<Entry>&, std::size_t);                          \
  template std::size_t denseRun<true>(InputSource&, OutputSink&, const Pattern&,                   \
                                      CensorState<Entry>&, std::size_t);                           \
  template bool holdRun(InputSource&, const Pattern&, CensorState<Entry>&);                        \
  template std::size_t dropCompletions(const Pattern&, PendingStack<Entry>&, const unsigned char*, \
                                       std::size_t, std::size_t);
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace censor

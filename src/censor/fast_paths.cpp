#include "censor/fast_paths.h"

#include <algorithm>
#include <cassert>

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
// s = r none is left. With fewer, r - s one-byte segments are left, and a
// byte after the copies that neither extends nor restarts (nor is a NUL)
// fails the top one, which has no fallback: they are written, then it.
Settled nestedRun(const Pattern& p, const unsigned char* bytes, std::size_t at, std::size_t over,
                  std::size_t end) {
  const std::size_t r = over - at;
  const auto rest = static_cast<std::size_t>(p.length) - 1;
  const std::size_t s = copiesOfRest(p, bytes, over, r, end);
  if (s == r) return droppedRun(r + r * rest);
  const std::size_t after = over + s * rest;
  if (after >= end) return {};
  const unsigned char c = bytes[after];
  if (c == p.firstByte || c == p.bytes[1] || c == 0) return {};
  return {after + 1 - at, r - s, s + s * rest, c == '\n', 0, after + 1 - at};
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
  if (p.bytes[1] == first) return {};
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

// A restart, with bytes[at - 1] the first byte: a new one-byte segment.
// When a first byte cannot extend a one-byte segment, each first byte that
// follows restarts again; returns how many of them follow.
template <class Entry>
std::size_t pushRestarts(const Pattern& p, PendingStack<Entry>& stack, const unsigned char* bytes,
                         std::size_t at, std::size_t end) {
  push(stack, 0);
  if (p.length < 2 || p.bytes[1] == p.firstByte) return 0;
  const std::size_t run = runEnd(p.scanner, bytes, at, end, p.firstByte) - at;
  pushZeros(stack, run);
  return run;
}

// A newline or a NUL with nothing held: the line ends; the newline is
// written, the NUL is not.
Settled lineEnd(unsigned char byte) {
  return byte == '\n' ? writtenRun(1, true, 1) : Settled{1, 0, 1, true, 0, 1};
}

}  // namespace

Settled settleFirstByte(const Pattern& pattern, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t matched) {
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
  } else if (pattern.lastFirstIndex >= 1 && m > static_cast<std::size_t>(pattern.lastFirstIndex)) {
    run = fallbackRun(pattern, m);
  } else {  // a failed match, written with the byte that failed it
    run = writtenRun(m + 1, c == '\n', m + 1);
  }
  return settledWell(repeated(pattern, bytes, at, end, run));
}

std::int32_t settleLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t linesLeft, BufferScan& scan) {
  if (scan.rewrites != in.rewrites) scan = BufferScan{StopCursor{}, in.rewrites};
  const unsigned char* const bytes = in.buffer.data();  // at positions of the buffer
  const std::size_t end = bufferedEnd(in);
  std::size_t at = in.pos;
  std::size_t plainStart = at;  // bytes from here to `at` are written, not yet appended
  std::size_t matched = 0;      // after a fallback: at is a first byte, this much matched
  std::int32_t ended = 0;
  assert(linesLeft >= 1);
  while (ended < linesLeft) {
    if (matched == 0) at = nextStop(pattern.scanner, bytes, at, end, scan.cursor);
    if (at >= end) break;
    if (bytes[at] == '\n') {  // the commonest stop: the line ends, the newline is written
      ++at;
      ++ended;
      continue;
    }
    const bool first = pattern.length >= 1 && bytes[at] == pattern.firstByte;
    const Settled s = first ? settleFirstByte(pattern, bytes, at, end, matched > 0 ? matched : 1)
                            : settledWell(lineEnd(bytes[at]));
    if (s.length == 0) break;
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
      at += pushRestarts(pattern, stack, bytes, at, end);
      match = 1;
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

#define CENSOR_INSTANTIATE(Entry)                                                                  \
  template bool holdRun(InputSource&, const Pattern&, CensorState<Entry>&);                        \
  template std::size_t dropCompletions(const Pattern&, PendingStack<Entry>&, const unsigned char*, \
                                       std::size_t, std::size_t);
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace censor

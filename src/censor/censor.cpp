#include "censor/censor.h"

#include "censor/fallback.h"
#include "censor/scan.h"

void release(CensorState& state, OutputSink& out, const Pattern& pattern) {
  const PendingStack& stack = state.stack;
  for (std::size_t i = 0; i < stack.size; ++i) {
    writePrefix(out, pattern.bytes.data(), static_cast<std::size_t>(stack.entries[i]) + 1);
  }
  state.stack.size = 0;
  state.matchPosition = 0;
}

namespace {

// One value of the line through the rules, tried in order. Returns whether
// the line has ended.
inline bool step(int c, InputSource& in, OutputSink& out, const Pattern& pattern,
                 CensorState& state) {
  PendingStack& stack = state.stack;
  std::int32_t& match = state.matchPosition;
  if (c == 0) {  // a NUL ends the line and is not written
    release(state, out, pattern);
    return true;
  }
  if (match < pattern.length && c == pattern.bytes[static_cast<std::size_t>(match)]) {
    // Extend the top segment; a completed occurrence is dropped and the
    // segment beneath it resumes where it stopped.
    if (match == 0) {
      push(stack, 0);
    } else {
      stack.entries[stack.size - 1] = match;
    }
    if (++match == pattern.length) {
      --stack.size;
      match = stack.size == 0 ? 0 : stack.entries[stack.size - 1] + 1;
    }
    return false;
  }
  if (pattern.length >= 1 && c == pattern.firstByte) {
    // Restart: a new segment above the interrupted one, which waits.
    push(stack, 0);
    match = 1;
    return false;
  }
  if (tryFallback(pattern, state, in, out, c)) return false;
  release(state, out, pattern);
  if (c == END_OF_INPUT) return true;
  write(out, static_cast<unsigned char>(c));
  return c == '\n';
}

// With nothing held back, consumes the bytes ahead in the buffer whose fate
// is settled without holding anything, and writes those that stay:
//  - a byte other than the first pattern byte, a newline or a NUL: written;
//  - a newline or a NUL: the line ends (the newline written, the NUL not),
//    and the next line starts with nothing held back, so up to `linesLeft`
//    lines are taken in one pass;
//  - a whole occurrence: dropped, and nothing is held back afterwards;
//  - a partial match of m bytes failing on a byte c that neither restarts
//    nor is a NUL, with no fallback: the m bytes are written, then c (and a
//    newline ends the line); the same after a run of restarts, when the
//    byte after the run neither extends nor restarts;
//  - the same with the fallback applying (m > lastFirstIndex k): the first
//    k bytes are written, and what the fallback gives back to be read again
//    is exactly the buffered bytes from the k-th on, so reading goes on
//    there, with the first recurrenceMatch of them known to match.
// Stops before a byte that needs the full rules: a restart, a NUL after a
// partial match, or a match that runs into the end of the buffer; also
// after the last of `linesLeft` lines. Returns how many lines ended; the
// line it stopped in, if any, has nothing held back.
std::int32_t skipSettled(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t linesLeft) {
  const unsigned char* const bytes = bufferedBytes(in);
  const std::size_t count = bufferedCount(in);
  const unsigned char* const pat = pattern.bytes.data();
  const auto length = static_cast<std::size_t>(pattern.length);
  const auto k = static_cast<std::size_t>(pattern.lastFirstIndex);
  const auto reuse = static_cast<std::size_t>(pattern.recurrenceMatch);
  const StopScan stops = stopScanOf(pattern);
  const unsigned char first = stops.bytes.first;
#if defined(CENSOR_HAVE_SSE2)
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern.head));
#endif
  std::size_t plainStart = 0;
  std::size_t at = 0;
  std::int32_t ended = 0;
  StopCursor cursor;
  for (;;) {
    at = nextStop(bytes, at, count, stops, cursor);
    if (at >= count) break;
    if (length == 0 || bytes[at] != first) {
      if (bytes[at] == 0) {  // not written
        appendPadded(out, bytes + plainStart, at - plainStart);
        plainStart = at + 1;
      }
      ++at;
      if (++ended == linesLeft) break;
      continue;
    }
    std::size_t m = 1;
    for (;;) {
      const std::size_t limit = length < count - at ? length : count - at;
#if defined(CENSOR_HAVE_SSE2)
      m = matchLengthSse2(bytes, at, limit, count - at, pat, head, m);
#else
      m = matchLengthPortable(bytes, at, limit, pat, m);
#endif
      if (m == length || at + m >= count) break;
      const unsigned char c = bytes[at + m];
      if (c == first || c == 0 || k == 0 || m <= k) break;
      // Where the text repeats itself every k bytes, each window of m + 1
      // bytes k further on is the same and meets the same fallback: every
      // one of them writes its first k bytes and moves on by k.
      const std::size_t periodEnd = findPeriodEnd(bytes, at + k, count, k);
      if (periodEnd > at + m + k) at += (periodEnd - 1 - at - m) / k * k;
      at += k;
      m = m - k < reuse ? m - k : reuse;
    }
    if (m == length) {
      appendPadded(out, bytes + plainStart, at - plainStart);
      at += length;
      plainStart = at;
      continue;
    }
    if (at + m >= count) break;
    const unsigned char c = bytes[at + m];
    if (c == 0) break;
    if (c == first) {
      // A restart. When the second pattern byte is not the first, each
      // first byte after it restarts again, and a byte after the run that
      // neither extends nor restarts (nor is a NUL) fails a one-byte
      // segment, which has no fallback: everything held is written, then
      // that byte.
      if (pat[1] == first) break;
      const std::size_t runOver = runEnd(bytes, at + m, count, first);
      if (runOver >= count || bytes[runOver] == pat[1] || bytes[runOver] == 0) break;
      at = runOver + 1;
      if (bytes[runOver] == '\n' && ++ended == linesLeft) break;
      continue;
    }
    at += m + 1;
    if (c == '\n' && ++ended == linesLeft) break;
  }
  appendPadded(out, bytes + plainStart, at - plainStart);
  consume(in, at);
  return ended;
}

// With segments held back, takes extensions and restarts straight from the
// buffer, runs of them at a time. Returns true when it stopped before a
// byte that is neither; false when the stack emptied or the buffer ran out.
bool holdRun(InputSource& in, const Pattern& pattern, CensorState& state) {
  const unsigned char* const bytes = bufferedBytes(in);
  const std::size_t count = bufferedCount(in);
  const unsigned char* const pat = pattern.bytes.data();
  const std::int32_t length = pattern.length;
  const unsigned char first = pattern.firstByte;
  PendingStack& stack = state.stack;
  std::int32_t match = state.matchPosition;
  std::size_t at = 0;
  bool stopped = false;
  while (at < count) {
    const unsigned char c = bytes[at];
    if (c == pat[match]) {
      ++at;
      if (match + 1 < length) {
        stack.entries[stack.size - 1] = match++;
        continue;
      }
      // The top occurrence is complete and dropped. Each segment beneath
      // that waits for the same last byte completes with the next one.
      // Bytes and entries are compared in step, in blocks that double, so
      // the work follows the completions, not the length of the byte run.
      --stack.size;
      const bool chains = stack.size > 0 && stack.entries[stack.size - 1] == length - 2 &&
                          at < count && bytes[at] == c;
      for (std::size_t block = 16; chains; block *= 2) {
        const std::size_t room = count - at < stack.size ? count - at : stack.size;
        const std::size_t want = block < room ? block : room;
        const std::size_t run = runEnd(bytes, at, at + want, c) - at;
        const std::size_t chain = topRunLength(stack.entries, stack.size, length - 2, run);
        stack.size -= chain;
        at += chain;
        if (chain < block || want == 0) break;
      }
      if (stack.size == 0) {
        match = 0;
        break;
      }
      match = stack.entries[stack.size - 1] + 1;
    } else if (c == first) {
      // A restart; when a first byte cannot extend a one-byte segment, a
      // run of them is a run of restarts, each a new one-byte segment.
      ++at;
      push(stack, 0);
      match = 1;
      if (length >= 2 && pat[1] != first) {
        const std::size_t run = runEnd(bytes, at, count, first) - at;
        pushZeros(stack, run);
        at += run;
      }
    } else {
      stopped = true;
      break;
    }
  }
  state.matchPosition = match;
  consume(in, at);
  return stopped;
}

}  // namespace

void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern) {
  CensorState state;
  for (;;) {
    // Straight from the buffer while it holds bytes and nothing given back
    // waits in the store; next() covers the rest: refills, the store, the end.
    while (bufferedCount(in) > 0) {
      if (state.matchPosition == 0) {
        if (skipSettled(in, out, pattern, 1) == 1) return;
      } else if (!holdRun(in, pattern, state)) {
        continue;
      }
      if (bufferedCount(in) == 0) break;
      const unsigned char c = *bufferedBytes(in);
      consume(in, 1);
      if (step(c, in, out, pattern, state)) return;
    }
    if (step(next(in), in, out, pattern, state)) return;
  }
}

std::int32_t censorLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t most) {
  // On a terminal every line is handed over on its own, one at a time.
  std::int32_t done = 0;
  if (bufferedCount(in) > 0 && !out.handOverLines) done = skipSettled(in, out, pattern, most);
  if (done < most) {
    censorLine(in, out, pattern);
    ++done;
  }
  return done;
}

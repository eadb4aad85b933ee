#pragma once

// The rules of the line censor, read one value at a time: what happens to
// a byte. Every fast path is judged against `step`.

#include <cassert>
#include <cstdint>
#include <cstring>

#include "censor/pattern.h"
#include "censor/pending_stack.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// The per-line state of the censor. Between steps the stack is empty
// exactly when matchPosition is 0; otherwise its top is matchPosition - 1.
// Entries below the top were interrupted by a restart; each resumes once
// the segments above it are removed.
// Entry is the stack's entry type, chosen once per group (entryWidth).
template <class Entry>
struct CensorState {
  PendingStack<Entry> stack;
  std::int32_t matchPosition = 0;
};

// Whether the state is one the rules leave between steps: nothing held and
// no match, or the top segment's next byte at matchPosition, within the
// pattern.
template <class Entry>
bool betweenSteps(const CensorState<Entry>& state, const Pattern& pattern) {
  if (state.stack.size == 0) return state.matchPosition == 0;
  return state.matchPosition == top(state.stack) + 1 && state.matchPosition < pattern.length;
}

// Writes every pending segment, oldest first, each as the first
// lastIndex + 1 pattern bytes, and empties the stack.
template <class Entry>
void release(CensorState<Entry>& state, OutputSink& out, const Pattern& pattern);

// release's short way, for a pattern of up to 16 bytes: writes segments
// entries[0, n) at `to`, each copied from the pattern's head in one
// sixteen-byte move, when the `room` bytes from `to` take those moves with a
// byte to spare. Returns where the written bytes end, or nullptr when it
// does not apply and nothing was written.
template <class Entry>
inline unsigned char* writeFromHead(const Pattern& pattern, const Entry* entries, std::size_t n,
                                    unsigned char* to, std::size_t room) {
  constexpr std::size_t kMove = sizeof pattern.scanner.head;
  if (pattern.length > static_cast<std::int32_t>(kMove) || room / kMove <= n) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(to, pattern.scanner.head, kMove);
    to += static_cast<std::size_t>(entries[i]) + 1;
  }
  return to;
}

// Consulted when the top segment fails to extend with c (a byte or
// END_OF_INPUT). If the pattern's first byte recurs (at lastFirstIndex k)
// and the failed segment reached it, an occurrence may start there: the
// segment keeps its first k bytes, its bytes from k on and c go back to the
// input, and everything pending is written. Returns whether it applied;
// when it did not, nothing was changed.
template <class Entry>
bool tryFallback(const Pattern& pattern, CensorState<Entry>& state, InputSource& in,
                 OutputSink& out, int c);

// The first rule that applies to c; step's body.
template <class Entry>
inline bool applyRules(int c, InputSource& in, OutputSink& out, const Pattern& pattern,
                       CensorState<Entry>& state) {
  PendingStack<Entry>& stack = state.stack;
  std::int32_t& match = state.matchPosition;
  // 1. End at NUL: the line ends and the NUL is not written.
  if (c == 0) {
    release(state, out, pattern);
    return true;
  }
  // 2. Extend the top segment; a completed occurrence is dropped and the
  // segment beneath it resumes where it stopped.
  if (match < pattern.length && c == pattern.bytes[static_cast<std::size_t>(match)]) {
    if (match == 0) {
      push(stack, 0);
    } else {
      setTop(stack, match);
    }
    if (++match == pattern.length) {
      pop(stack);
      match = stack.size == 0 ? 0 : top(stack) + 1;
    }
    return false;
  }
  // 3. Restart: a new segment above the interrupted one, which waits.
  if (pattern.length >= 1 && c == pattern.firstByte) {
    push(stack, 0);
    match = 1;
    return false;
  }
  // 4. Mismatch: the fallback, or everything held is written, then c; a
  // newline or the end of input ends the line.
  if (tryFallback(pattern, state, in, out, c)) return false;
  release(state, out, pattern);
  if (c == END_OF_INPUT) return true;
  write(out, static_cast<unsigned char>(c));
  return c == '\n';
}

// One value of the line (a byte, or END_OF_INPUT) through the rules, the
// first that applies. Returns whether the line has ended.
template <class Entry>
inline bool step(int c, InputSource& in, OutputSink& out, const Pattern& pattern,
                 CensorState<Entry>& state) {
  assert(betweenSteps(state, pattern));
  const bool ended = applyRules(c, in, out, pattern, state);
  assert(betweenSteps(state, pattern));
  return ended;
}

}  // namespace censor

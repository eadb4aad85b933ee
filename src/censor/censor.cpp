#include "censor/censor.h"

#include "censor/fallback.h"

void release(CensorState& state, OutputSink& out, const Pattern& pattern) {
  for (std::int32_t lastIndex : state.stack) {
    writePrefix(out, pattern.bytes.data(), static_cast<std::size_t>(lastIndex) + 1);
  }
  state.stack.clear();
  state.matchPosition = 0;
}

void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern) {
  CensorState state;
  for (;;) {
    const int c = next(in);
    if (c == 0) break;  // a NUL ends the line and is not written
    if (state.matchPosition < pattern.length && c == pattern.bytes[state.matchPosition]) {
      // Extend the top segment; a completed occurrence is dropped and the
      // segment beneath it resumes where it stopped.
      if (state.stack.empty()) {
        state.stack.push_back(state.matchPosition);
      } else {
        state.stack.back() = state.matchPosition;
      }
      if (++state.matchPosition == pattern.length) {
        state.stack.pop_back();
        state.matchPosition = state.stack.empty() ? 0 : state.stack.back() + 1;
      }
    } else if (pattern.length >= 1 && c == pattern.firstByte) {
      // Restart: a new segment above the interrupted one, which waits.
      state.stack.push_back(0);
      state.matchPosition = 1;
    } else {
      if (tryFallback(pattern, state, in, out, c)) continue;
      release(state, out, pattern);
      if (c == END_OF_INPUT) return;
      write(out, static_cast<unsigned char>(c));
      if (c == '\n') return;
    }
  }
  release(state, out, pattern);
}

#include "censor/rules.h"

void release(CensorState& state, OutputSink& out, const Pattern& pattern) {
  const PendingStack& stack = state.stack;
  // Deep stacks hold long runs of equal segments: each run is written in one go.
  for (std::size_t i = 0; i < stack.size;) {
    const std::int32_t last = stack.entries[i];
    const std::size_t run = entryRunEnd(pattern.scanner, stack.entries, i + 1, stack.size, last);
    writePrefixRepeated(out, pattern.bytes.data(), static_cast<std::size_t>(last) + 1, run - i);
    i = run;
  }
  state.stack.size = 0;
  state.matchPosition = 0;
}

bool tryFallback(const Pattern& pattern, CensorState& state, InputSource& in, OutputSink& out,
                 int c) {
  const std::int32_t k = pattern.lastFirstIndex;
  const std::int32_t m = state.matchPosition;
  if (k < 1 || state.stack.size == 0 || m <= k) return false;
  // Read again: the pattern bytes k .. m-1, then c. The end of input is not
  // given back; it is reported again.
  if (c != END_OF_INPUT) pushBack(in, static_cast<unsigned char>(c));
  pushBackSpan(in, pattern.bytes.data() + k, static_cast<std::size_t>(m - k));
  state.stack.entries[state.stack.size - 1] = k - 1;
  // At least k >= 1 bytes are written and never read again, so a line
  // always ends.
  release(state, out, pattern);
  return true;
}

#include "censor/fallback.h"

bool tryFallback(const Pattern& pattern, CensorState& state, InputSource& in, OutputSink& out,
                 int c) {
  const std::int32_t k = pattern.lastFirstIndex;
  const std::int32_t m = state.matchPosition;
  if (k < 1 || state.stack.empty() || m <= k) return false;
  // Given back last in, first out: c is read again after the pattern bytes
  // k .. m-1. The end of input is not given back; it is reported again.
  if (c != END_OF_INPUT) pushBack(in, static_cast<unsigned char>(c));
  for (std::int32_t i = m - 1; i >= k; --i) pushBack(in, pattern.bytes[i]);
  state.stack.back() = k - 1;
  // At least k >= 1 bytes are written and never read again, so a line
  // always ends.
  release(state, out, pattern);
  return true;
}

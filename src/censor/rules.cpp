#include "censor/rules.h"

namespace censor {

template <class Entry>
void release(CensorState<Entry>& state, OutputSink& out, const Pattern& pattern) {
  const PendingStack<Entry>& stack = state.stack;
  // Deep stacks hold long runs of equal segments: each run is written in one go.
  for (std::size_t i = 0; i < stack.size;) {
    const Entry last = stack.entries[i];
    const std::size_t run = entryRunEnd(pattern.scanner, stack.entries, i + 1, stack.size, last);
    writePrefixRepeated(out, pattern.bytes.data(), static_cast<std::size_t>(last) + 1, run - i);
    i = run;
  }
  state.stack.size = 0;
  state.matchPosition = 0;
}

template <class Entry>
bool tryFallback(const Pattern& pattern, CensorState<Entry>& state, InputSource& in,
                 OutputSink& out, int c) {
  const std::int32_t k = pattern.lastFirstIndex;
  const std::int32_t m = state.matchPosition;
  if (k < 1 || state.stack.size == 0 || m <= k) return false;
  // Read again: the pattern bytes k .. m-1, then c. The end of input is not
  // given back; it is reported again.
  if (c != END_OF_INPUT) pushBack(in, static_cast<unsigned char>(c));
  pushBackSpan(in, pattern.bytes.data() + k, static_cast<std::size_t>(m - k));
  state.stack.entries[state.stack.size - 1] = static_cast<Entry>(k - 1);
  // At least k >= 1 bytes are written and never read again, so a line
  // always ends.
  release(state, out, pattern);
  return true;
}

template void release(CensorState<std::uint8_t>&, OutputSink&, const Pattern&);
template void release(CensorState<std::uint16_t>&, OutputSink&, const Pattern&);
template void release(CensorState<std::uint32_t>&, OutputSink&, const Pattern&);
template bool tryFallback(const Pattern&, CensorState<std::uint8_t>&, InputSource&, OutputSink&,
                          int);
template bool tryFallback(const Pattern&, CensorState<std::uint16_t>&, InputSource&, OutputSink&,
                          int);
template bool tryFallback(const Pattern&, CensorState<std::uint32_t>&, InputSource&, OutputSink&,
                          int);

}  // namespace censor

#include "censor/rules.h"

namespace censor {

template <class Entry>
void release(CensorState<Entry>& state, OutputSink& out, const Pattern& pattern) {
  const PendingStack<Entry>& stack = state.stack;
  // A few segments of a short pattern, with room for them, in one go each.
  constexpr std::size_t kFew = 8;
  if (stack.size <= kFew) {
    unsigned char* const to =
        writeFromHead(pattern, stack.entries, stack.size, out.buffer.data() + out.used,
                      out.buffer.size() - out.used);
    if (to != nullptr) {
      out.used = static_cast<std::size_t>(to - out.buffer.data());
      state.stack.size = 0;
      state.matchPosition = 0;
      return;
    }
  }
  // Deep stacks hold long runs of equal segments: each run is written in one go.
  for (std::size_t i = 0; i < stack.size;) {
    const auto segment = static_cast<std::size_t>(entryAt(stack, i)) + 1;
    const std::size_t run = equalRunEnd(pattern.scanner, stack, i);
    writePrefixRepeated(out, pattern.bytes.data(), segment, run - i);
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
  setTop(state.stack, k - 1);
  // At least k >= 1 bytes are written and never read again, so a line
  // always ends.
  release(state, out, pattern);
  return true;
}

#define CENSOR_INSTANTIATE(Entry)                                          \
  template void release(CensorState<Entry>&, OutputSink&, const Pattern&); \
  template bool tryFallback(const Pattern&, CensorState<Entry>&, InputSource&, OutputSink&, int);
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace censor

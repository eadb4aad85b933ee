#include "censor/censor.h"

#include "censor/fast_paths.h"
#include "censor/rules.h"

namespace censor {

namespace {

// censorLines with stack entries of type Entry.
template <class Entry>
std::int32_t censorLinesWith(InputSource& in, OutputSink& out, const Pattern& pattern,
                             std::int32_t most) {
  // One line at a time; the stack's memory serves them all.
  CensorState<Entry> state;
  BufferScan scan;
  std::int32_t done = 0;
  // Straight from the buffer while it holds bytes and nothing given back
  // waits in the store: a fast path where one applies, else one step of the
  // rules; next() covers the rest: refills, the store, the end. Once input
  // that is not a terminal is used up with nothing held, the rest of the
  // line and every further line would be empty, and the caller drops them.
  while (done < most && !(state.matchPosition == 0 && inputExhausted(in))) {
    if (bufferedCount(in) > 0 && state.matchPosition == 0) {
      // On a terminal every line is handed over on its own.
      done += settleLines(in, out, pattern, out.handOverLines ? 1 : most - done, scan);
      if (done == most) break;
    } else if (bufferedCount(in) > 0 && !holdRun(in, pattern, state)) {
      continue;  // the stack emptied, or the buffer ran out
    }
    if (step(next(in), in, out, pattern, state)) ++done;
  }
  return done;
}

}  // namespace

void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern) {
  censorLines(in, out, pattern, 1);
}

std::int32_t censorLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t most) {
  // The entry width is the group's, from its pattern's length.
  switch (entryWidth(pattern.length)) {
    case EntryWidth::one:
      return censorLinesWith<std::uint8_t>(in, out, pattern, most);
    case EntryWidth::two:
      return censorLinesWith<std::uint16_t>(in, out, pattern, most);
    case EntryWidth::four:
      break;
  }
  return censorLinesWith<std::uint32_t>(in, out, pattern, most);
}

}  // namespace censor

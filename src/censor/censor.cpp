#include "censor/censor.h"

#include "censor/fast_paths.h"
#include "censor/rules.h"

void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern) {
  CensorState state;
  for (;;) {
    // Straight from the buffer while it holds bytes and nothing given back
    // waits in the store: a fast path where one applies, else one step of
    // the rules. next() covers the rest: refills, the store, the end.
    while (bufferedCount(in) > 0) {
      if (state.matchPosition == 0) {
        if (settleLines(in, out, pattern, 1) == 1) return;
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
  if (bufferedCount(in) > 0 && !out.handOverLines) done = settleLines(in, out, pattern, most);
  if (done < most) {
    censorLine(in, out, pattern);
    ++done;
  }
  return done;
}

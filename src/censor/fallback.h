#pragma once

#include "censor/censor.h"

// Consulted when the top segment fails to extend with c (a byte or
// END_OF_INPUT). If the pattern's first byte recurs (at lastFirstIndex k)
// and the failed segment reached it, an occurrence may start there: the
// segment keeps its first k bytes, its bytes from k on and c go back to the
// input, and everything pending is written. Returns whether it applied;
// when it did not, nothing was changed.
bool tryFallback(const Pattern& pattern, CensorState& state, InputSource& in, OutputSink& out,
                 int c);

#pragma once

#include <vector>

#include "censor/pattern.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// Reads the pattern line: every byte up to the first newline, NUL or end of
// input; the terminator is consumed and not stored. The bytes are kept in
// `bytes`, whatever it held, so that its memory can serve again.
Pattern readPattern(InputSource& in, std::vector<unsigned char> bytes = {});

// The group loop: count, the byte after it, pattern, then as many lines as
// the count says. Ends, flushed, when no further count can be read, and
// returns the exit status.
int runFilter(InputSource& in, OutputSink& out);

}  // namespace censor

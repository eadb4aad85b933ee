#pragma once

#include <cstdint>

#include "censor/pattern.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// Filters one line: from the next input byte up to and including the byte
// that ends it (a newline, written; a NUL, not written; or the end of input).
void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern);

// Filters at most `most` lines (most >= 1), as that many calls of
// censorLine would, and returns how many ended: fewer only once input that
// is not a terminal is used up with nothing held, when the rest of the line
// and every further line would write nothing.
std::int32_t censorLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t most);

}  // namespace censor

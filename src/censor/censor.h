#pragma once

#include <cstdint>

#include "censor/pattern.h"
#include "censor/pending_stack.h"
#include "io/input_source.h"
#include "io/output_sink.h"

// The per-line state of the censor. Between steps the stack is empty
// exactly when matchPosition is 0; otherwise its top is matchPosition - 1.
// Entries below the top were interrupted by a restart; each resumes once
// the segments above it are removed.
struct CensorState {
  PendingStack stack;
  std::int32_t matchPosition = 0;
};

// Writes every pending segment, oldest first, and empties the stack.
void release(CensorState& state, OutputSink& out, const Pattern& pattern);

// Filters one line: from the next input byte up to and including the byte
// that ends it (a newline, written; a NUL, not written; or the end of input).
void censorLine(InputSource& in, OutputSink& out, const Pattern& pattern);

// Filters at least one and at most `most` lines (most >= 1), as that many
// calls of censorLine would, and returns how many. Lines that end inside the
// buffer with nothing held back are taken in one pass.
std::int32_t censorLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t most);

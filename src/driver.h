#pragma once

#include <cstdint>
#include <vector>

#include "censor/line_censor.h"
#include "censor/pattern.h"
#include "io/count_reader.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// Reads the pattern line into `bytes`: every byte up to the first newline,
// NUL or end of input; the terminator is consumed and not stored. Returns
// false when it has to wait for input; called again, it goes on where it
// stopped.
bool readPattern(InputSource& in, std::vector<unsigned char>& bytes);

// The group loop, which stops wherever the input runs out and goes on when
// more arrives: count, the byte after it, pattern, then as many lines as
// the count says; until no further count can be read.
struct GroupRun {
  Pattern pattern;
  CountReader counts;
  std::vector<unsigned char> patternBytes;  // the pattern line as far as it is read
  LineCensorState lines;
  std::int32_t linesLeft = 0;
  Kernel kernel = bestKernel();  // every group's scan kernel
  enum class Stage : unsigned char { count, discard, pattern, lines, ended };
  Stage stage = Stage::count;
};

// Runs the group loop on what the input holds. Returns true once the run
// has ended (no further count could be read: what the input still holds is
// not read), false when it needs more input.
bool runGroups(GroupRun& run, InputSource& in, OutputSink& out);

// The group loop over descriptors, as the command runs it: reads `input`,
// writes `output`, until no further count can be read. Decided output is
// handed over before every read that may wait. A failed read or write
// throws Error; what was decided before has been written, as far as the
// output takes it.
void runDescriptors(int input, int output);

}  // namespace censor

#pragma once

#include <string>

#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// Streams over memory, for driving the censor's pieces directly: the input
// holds `bytes` in its buffer, with room in front for bytes given back, and
// nothing more to read (reading past them fails the run); the output is a
// buffer large enough that small tests never flush it.
InputSource inputOver(const std::string& bytes);
OutputSink memoryOutput();

// What the output holds so far.
std::string written(const OutputSink& out);

}  // namespace censor

#pragma once

#include <cstddef>
#include <string>

#include "parallel/pipeline.h"

// Runs the whole filter in this process over a pair of pipes: a thread
// feeds the input in pieces of `chunk` bytes (0: as much as the pipe takes)
// and closes it, another collects the output. Returns the output.
std::string filterOverPipes(const std::string& input, std::size_t chunk);

// Runs the whole filter in this process, with no other thread: the input
// waits in a pipe in packets of `chunk` bytes (0: of the most a packet
// holds, 4096 bytes), so that each read of the filter ends where a packet
// does; the output goes to a file in memory. Where the pipe holds fewer
// packets than that takes, the packets are made larger; an input that does
// not fit even so (more than 1 MiB) goes through filterOverPipes. Returns
// the output.
std::string filterInPieces(const std::string& input, std::size_t chunk);

// Runs the parallel pipeline in this process over the input as a file in
// memory, laid out as `shape` says; the output goes to a file in memory.
// Returns the output. What a run throws goes to `failure`, the output then
// being what was written before it; with no `failure` to take it, the run
// says what on standard error and aborts (a file in memory can neither fail
// to be read nor change while it is).
std::string filterThroughPipeline(const std::string& input, const censor::PipelineShape& shape,
                                  std::string* failure = nullptr);

#pragma once

#include <cstddef>
#include <string>

// Runs the whole filter in this process over a pair of pipes: a thread
// feeds the input in pieces of `chunk` bytes (0: as much as the pipe takes)
// and closes it, another collects the output. Returns the output.
std::string filterOverPipes(const std::string& input, std::size_t chunk);

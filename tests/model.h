#pragma once

#include <string>

// The filter read straight from its rules, one byte at a time, over an
// input held in memory: the reference the real filter is compared with.
std::string modelFilter(const std::string& input);

// The same rules over standard input and standard output, taken and written
// a byte at a time through stdio: a plain streaming filter to measure the
// real one against. Returns the exit status.
int modelFilterStdio();

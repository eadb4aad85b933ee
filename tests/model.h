#pragma once

#include <string>

// The filter read straight from its rules, one byte at a time, over an
// input held in memory: the reference the real filter is compared with.
std::string modelFilter(const std::string& input);

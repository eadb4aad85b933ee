#pragma once

#include <cstdint>
#include <vector>

// A group's pattern, read once per group and only read afterwards. It never
// holds a newline or a NUL: either ends the pattern line. It is kept whole,
// whatever its length.
struct Pattern {
  std::vector<unsigned char> bytes;
  std::int32_t length = 0;
  unsigned char firstByte = 0;  // meaningful when length >= 1
  // The largest index holding the first byte again; 0 if it does not recur.
  std::int32_t lastFirstIndex = 0;
  // How many bytes from lastFirstIndex on repeat the pattern's own start:
  // after a fallback, that much of what is read again matches at once.
  std::int32_t recurrenceMatch = 0;
  // The first sixteen bytes, zero-padded: compared with the input sixteen
  // at a time.
  unsigned char head[16] = {};
};

#pragma once

#include <cstdint>

#include "io/input_source.h"

namespace censor {

// The group count's reader, which can stop wherever the input runs out and
// go on when more arrives: white space, an optional sign, decimal digits,
// a signed 32-bit value.
struct CountReader {
  enum class Stage : unsigned char { space, sign, digits } stage = Stage::space;
  bool negative = false;
  std::int64_t value = 0;
  // Set once the count reader has met the end of the input: every later
  // count fails at once, and the byte after a count is not read.
  bool countInputEnded = false;
};

struct CountRead {
  enum class Outcome : unsigned char { read, failed, waiting } outcome;
  std::int32_t value = 0;  // when read
};

// Reads a group count. The byte after the digits stays unread. Fails when
// the input ends first, no digit comes, or the value is out of range;
// waits (to be called again, going on where it stopped) when the input has
// nothing yet.
CountRead readCount(CountReader& reader, InputSource& in);

// Reads one byte and drops it (the byte that ends the count line); nothing
// once the count reader has met the end. Returns false when it has to wait
// for input.
bool discardOne(CountReader& reader, InputSource& in);

}  // namespace censor

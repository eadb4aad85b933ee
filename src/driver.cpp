#include "driver.h"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "censor/censor.h"

namespace censor {

Pattern readPattern(InputSource& in, std::vector<unsigned char> bytes) {
  bytes.clear();
  for (int c = next(in); c != '\n' && c != 0 && c != END_OF_INPUT; c = next(in)) {
    // Pattern lengths and match positions are signed 32-bit: a longer
    // pattern could not be indexed. Holding one would take gigabytes, so
    // this ends the run like running out of memory does.
    if (bytes.size() == static_cast<std::size_t>(kMaxPatternLength)) {
      throw std::length_error("pattern line too long");
    }
    bytes.push_back(static_cast<unsigned char>(c));
  }
  return makePattern(std::move(bytes));
}

int runFilter(InputSource& in, OutputSink& out) {
  Pattern pattern;
  for (;;) {
    const std::optional<std::int32_t> count = readCount(in);
    if (!count) break;
    discardOne(in);
    // The last group's pattern bytes hold the next one's: no allocation per
    // group for patterns of ordinary length.
    pattern = readPattern(in, std::move(pattern.bytes));
    // Once input that is not a terminal has ended, every remaining line of
    // the group would end at once and write nothing: skip them all.
    for (std::int32_t left = *count; left >= 1 && !inputExhausted(in);) {
      left -= censorLines(in, out, pattern, left);
    }
  }
  flush(out);
  return 0;
}

}  // namespace censor

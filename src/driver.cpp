#include "driver.h"

#include <cstdint>
#include <stdexcept>

#include "censor/censor.h"

Pattern readPattern(InputSource& in) {
  Pattern pattern;
  for (int c = next(in); c != '\n' && c != 0 && c != END_OF_INPUT; c = next(in)) {
    // Segment entries are signed 32-bit: a longer pattern could not be
    // indexed. Holding one would take gigabytes, so this ends the run like
    // running out of memory does.
    if (pattern.length == INT32_MAX) throw std::length_error("pattern line too long");
    const auto byte = static_cast<unsigned char>(c);
    if (pattern.length == 0) pattern.firstByte = byte;
    if (byte == pattern.firstByte) pattern.lastFirstIndex = pattern.length;
    pattern.bytes.push_back(byte);
    ++pattern.length;
  }
  for (std::size_t i = 0; i < sizeof pattern.head && i < pattern.bytes.size(); ++i) {
    pattern.head[i] = pattern.bytes[i];
  }
  const auto k = static_cast<std::size_t>(pattern.lastFirstIndex);
  if (k >= 1) {
    std::size_t same = 0;
    while (k + same < pattern.bytes.size() && pattern.bytes[k + same] == pattern.bytes[same])
      ++same;
    pattern.recurrenceMatch = static_cast<std::int32_t>(same);
  }
  return pattern;
}

int runFilter(InputSource& in, OutputSink& out) {
  for (;;) {
    const std::optional<std::int32_t> count = readCount(in, out);
    if (!count) break;
    discardOne(in);
    const Pattern pattern = readPattern(in);
    // Once input that is not a terminal has ended, every remaining line of
    // the group would end at once and write nothing: skip them all.
    for (std::int32_t left = *count; left >= 1 && !inputExhausted(in);) {
      left -= censorLines(in, out, pattern, left);
    }
  }
  flush(out);
  return 0;
}

#include "censor/pattern.h"

#include <stdexcept>
#include <utility>

namespace censor {

Pattern makePattern(std::vector<unsigned char> bytes, Kernel kernel) {
  if (bytes.size() > static_cast<std::size_t>(kMaxPatternLength)) {
    throw std::length_error("pattern line too long");
  }
  Pattern p;
  p.bytes = std::move(bytes);
  p.length = static_cast<std::int32_t>(p.bytes.size());
  if (p.length >= 1) p.firstByte = p.bytes[0];
  for (std::int32_t i = 0; i < p.length; ++i) {
    if (p.bytes[static_cast<std::size_t>(i)] == p.firstByte) p.lastFirstIndex = i;
  }
  const auto k = static_cast<std::size_t>(p.lastFirstIndex);
  if (k >= 1) {
    std::size_t same = 0;
    while (k + same < p.bytes.size() && p.bytes[k + same] == p.bytes[same]) ++same;
    p.recurrenceMatch = static_cast<std::int32_t>(same);
  }
  p.scanner = makeScanner(p.bytes.data(), p.bytes.size(), k, kernel);
  return p;
}

}  // namespace censor

#include "censor/pattern.h"

#include <stdexcept>
#include <utility>

namespace censor {

void remakePattern(Pattern& p, std::vector<unsigned char>& bytes, Kernel kernel) {
  if (bytes.size() > static_cast<std::size_t>(kMaxPatternLength)) {
    throw std::length_error("pattern line too long");
  }
  p.bytes.swap(bytes);
  // The same pattern again, for the same kernel (groups that share their
  // pattern): every field already derives from these bytes. A Pattern never
  // made holds what the empty pattern makes for the portable kernel.
  if (isPatternOf(p, bytes.data(), bytes.size(), kernel)) return;
  const unsigned char* b = p.bytes.data();
  p.length = static_cast<std::int32_t>(p.bytes.size());
  p.firstByte = p.length >= 1 ? b[0] : 0;
  p.lastFirstIndex = 0;
  for (std::int32_t i = 1; i < p.length; ++i) {
    if (b[i] == p.firstByte) p.lastFirstIndex = i;
  }
  const auto k = static_cast<std::size_t>(p.lastFirstIndex);
  p.recurrenceMatch = 0;
  if (k >= 1) {
    std::size_t same = 0;
    while (k + same < p.bytes.size() && b[k + same] == b[same]) ++same;
    p.recurrenceMatch = static_cast<std::int32_t>(same);
  }
  makeScanner(p.scanner, b, p.bytes.size(), k, kernel);
}

Pattern makePattern(std::vector<unsigned char> bytes, Kernel kernel) {
  Pattern p;
  remakePattern(p, bytes, kernel);
  return p;
}

}  // namespace censor

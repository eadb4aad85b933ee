#include "censor/pattern.h"

#include <cassert>
#include <functional>
#include <stdexcept>

namespace censor {

void setPattern(Pattern& p, const unsigned char* bytes, std::size_t n, Kernel kernel) {
  if (n > static_cast<std::size_t>(kMaxPatternLength)) {
    throw std::length_error("pattern line too long");
  }
  // The same pattern again, for the same kernel (groups that share their
  // pattern): every field already derives from these bytes. A Pattern never
  // made holds what the empty pattern makes for the portable kernel.
  if (isPatternOf(p, bytes, n, kernel)) return;
  // The bytes lie outside p's own, which are about to be overwritten.
  assert(n == 0 || std::less_equal<>{}(bytes + n, p.bytes.data()) ||
         std::less_equal<>{}(p.bytes.data() + p.bytes.size(), bytes));
  // The one step that may throw. A short pattern that fits is copied in
  // place: a call to copy a few bytes costs more than copying them.
  constexpr std::size_t kShort = 16;
  if (n <= kShort && n <= p.bytes.capacity()) {
    p.bytes.resize(n);
    copyShort(p.bytes.data(), bytes, n);
  } else {
    p.bytes.assign(bytes, bytes + n);
  }
  const unsigned char* b = p.bytes.data();
  p.length = static_cast<std::int32_t>(n);
  p.firstByte = n >= 1 ? b[0] : 0;
  p.lastFirstIndex = 0;
  p.leadingRun = n >= 1 ? 1 : 0;
  for (std::int32_t i = 1; i < p.length; ++i) {
    if (b[i] != p.firstByte) continue;
    p.lastFirstIndex = i;
    if (p.leadingRun == i) p.leadingRun = i + 1;
  }
  const auto k = static_cast<std::size_t>(p.lastFirstIndex);
  p.recurrenceMatch = 0;
  if (k >= 1) {
    std::size_t same = 0;
    while (k + same < n && b[k + same] == b[same]) ++same;
    p.recurrenceMatch = static_cast<std::int32_t>(same);
  }
  makeScanner(p.scanner, b, n, k, kernel);
  p.nextMatch.clear();
}

Pattern makePattern(std::vector<unsigned char> bytes, Kernel kernel) {
  Pattern p;
  setPattern(p, bytes.data(), bytes.size(), kernel);
  makeLanes(p.scanner);
  return p;
}

}  // namespace censor

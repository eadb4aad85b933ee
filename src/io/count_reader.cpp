#include "io/count_reader.h"

namespace censor {

namespace {

bool isCountSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

// The count is over: the reader starts afresh for the next one.
CountRead finish(CountReader& r, CountRead::Outcome outcome, std::int32_t value = 0) {
  r.stage = CountReader::Stage::space;
  r.negative = false;
  r.value = 0;
  return {outcome, value};
}

}  // namespace

CountRead readCount(CountReader& r, InputSource& in) {
  using Stage = CountReader::Stage;
  using Outcome = CountRead::Outcome;
  if (r.countInputEnded) return {Outcome::failed};
  for (;;) {
    const int c = next(in);
    if (c == NO_INPUT_YET) return {Outcome::waiting};
    if (r.stage == Stage::space && isCountSpace(c)) continue;
    if (r.stage == Stage::space && (c == '+' || c == '-')) {
      r.negative = c == '-';
      r.stage = Stage::sign;
      continue;
    }
    if (r.stage != Stage::digits) {
      if (c == END_OF_INPUT) r.countInputEnded = true;
      if (!isDigit(c)) return finish(r, Outcome::failed);
      r.stage = Stage::digits;
    }
    if (isDigit(c)) {
      // Every digit is read; past 2^31 the value only has to stay out of range.
      constexpr std::int64_t kBeyondRange = std::int64_t{1} << 31;
      if (r.value <= kBeyondRange) r.value = r.value * 10 + (c - '0');
      continue;
    }
    if (c == END_OF_INPUT) {
      r.countInputEnded = true;
    } else {
      pushBack(in, static_cast<unsigned char>(c));
    }
    const std::int64_t value = r.negative ? -r.value : r.value;
    if (value < INT32_MIN || value > INT32_MAX) return finish(r, Outcome::failed);
    return finish(r, Outcome::read, static_cast<std::int32_t>(value));
  }
}

bool discardOne(CountReader& r, InputSource& in) {
  if (r.countInputEnded) return true;
  const int c = next(in);
  if (c == NO_INPUT_YET) return false;
  if (c == END_OF_INPUT) r.countInputEnded = true;
  return true;
}

}  // namespace censor

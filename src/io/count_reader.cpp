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

// What one byte (or the end) does to a count being read.
enum class CountStep : unsigned char { more, done, failed };

CountStep countStep(CountReader& r, int c) {
  using Stage = CountReader::Stage;
  if (r.stage == Stage::space && isCountSpace(c)) return CountStep::more;
  if (r.stage == Stage::space && (c == '+' || c == '-')) {
    r.negative = c == '-';
    r.stage = Stage::sign;
    return CountStep::more;
  }
  if (r.stage != Stage::digits) {
    if (c == END_OF_INPUT) r.countInputEnded = true;
    if (!isDigit(c)) return CountStep::failed;
    r.stage = Stage::digits;
  }
  if (isDigit(c)) {
    // Every digit is read; past 2^31 the value only has to stay out of range.
    constexpr std::int64_t kBeyondRange = std::int64_t{1} << 31;
    if (r.value <= kBeyondRange) r.value = r.value * 10 + (c - '0');
    return CountStep::more;
  }
  if (c == END_OF_INPUT) r.countInputEnded = true;
  return CountStep::done;
}

// The count ends: its value when in range.
CountRead ending(CountReader& r) {
  const std::int64_t value = r.negative ? -r.value : r.value;
  if (value < INT32_MIN || value > INT32_MAX) return finish(r, CountRead::Outcome::failed);
  return finish(r, CountRead::Outcome::read, static_cast<std::int32_t>(value));
}

// readCount a byte at a time, through countStep.
[[gnu::noinline]] CountRead readCountByStep(CountReader& r, InputSource& in) {
  using Outcome = CountRead::Outcome;
  for (;;) {
    // The bytes lying in the buffer are read in place: the byte that ends
    // the count is simply left unconsumed.
    const unsigned char* const bytes = bufferedBytes(in);
    const std::size_t n = bufferedCount(in);
    for (std::size_t i = 0; i < n; ++i) {
      const CountStep step = countStep(r, bytes[i]);
      if (step == CountStep::more) continue;
      consume(in, step == CountStep::done ? i : i + 1);
      return step == CountStep::done ? ending(r) : finish(r, Outcome::failed);
    }
    consume(in, n);
    // Bytes given back, the end, or nothing yet.
    const int c = next(in);
    if (c == NO_INPUT_YET) return {Outcome::waiting};
    const CountStep step = countStep(r, c);
    if (step == CountStep::more) continue;
    if (step == CountStep::failed) return finish(r, Outcome::failed);
    if (c != END_OF_INPUT) pushBack(in, static_cast<unsigned char>(c));
    return ending(r);
  }
}

}  // namespace

CountRead readCount(CountReader& r, InputSource& in) {
  if (r.countInputEnded) return {CountRead::Outcome::failed};
  if (r.stage == CountReader::Stage::space) {
    // Most counts are a few digits lying in the buffer with the byte after
    // them: read so, in one pass, they are what countStep makes of them
    // (below 10^9 a count is in range whatever its digits), and the reader
    // stays as it was. Anything else goes a step at a time.
    constexpr std::size_t kPlainDigits = 9;
    const unsigned char* const bytes = bufferedBytes(in);
    const std::size_t n = bufferedCount(in);
    std::size_t i = 0;
    std::int32_t value = 0;
    for (; i < n && i < kPlainDigits && isDigit(bytes[i]); ++i) {
      value = value * 10 + (bytes[i] - '0');
    }
    if (i > 0 && i < n && !isDigit(bytes[i])) {
      consume(in, i);
      return {CountRead::Outcome::read, value};
    }
  }
  return readCountByStep(r, in);
}

bool discardOne(CountReader& r, InputSource& in) {
  if (r.countInputEnded) return true;
  const int c = next(in);
  if (c == NO_INPUT_YET) return false;
  if (c == END_OF_INPUT) r.countInputEnded = true;
  return true;
}

}  // namespace censor

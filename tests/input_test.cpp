// The count reader, the pushback order and the end of input, over input
// that has ended for good (a file, or a pipe whose writer has closed it).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "io/count_reader.h"
#include "io/input_source.h"

using namespace censor;

namespace {

using namespace std::string_literals;

// An InputSource that holds the given bytes and then ends, with a count
// reader over it.
struct Fixture {
  InputSource in = openInput();
  CountReader counts;
  explicit Fixture(const std::string& bytes) {
    if (!bytes.empty()) {
      std::memcpy(fillArea(in), bytes.data(), bytes.size());
      filled(in, bytes.size());
    }
    reportEnd(in, true);
  }
  std::optional<std::int32_t> count() {
    const CountRead r = readCount(counts, in);
    EXPECT_NE(r.outcome, CountRead::Outcome::waiting);
    if (r.outcome != CountRead::Outcome::read) return std::nullopt;
    return r.value;
  }
};

// The same count read from input that arrives a byte at a time: the reader
// waits after every byte and goes on where it stopped.
std::optional<std::int32_t> countInPieces(InputSource& in, CountReader& counts,
                                          const std::string& bytes) {
  for (const char byte : bytes) {
    const CountRead r = readCount(counts, in);
    if (r.outcome == CountRead::Outcome::read) return r.value;
    if (r.outcome == CountRead::Outcome::failed) return std::nullopt;
    *fillArea(in) = static_cast<unsigned char>(byte);
    filled(in, 1);
  }
  reportEnd(in, true);
  const CountRead r = readCount(counts, in);
  EXPECT_NE(r.outcome, CountRead::Outcome::waiting);
  if (r.outcome != CountRead::Outcome::read) return std::nullopt;
  return r.value;
}

struct CountCase {
  std::string text;
  std::optional<std::int32_t> value;
  int nextByte;  // what next() delivers afterwards
};

TEST(ReadCount, Table) {
  const CountCase cases[] = {
      {"12\n", 12, '\n'},
      {"+5 ", 5, ' '},
      {"-2147483648\n", INT32_MIN, '\n'},
      {"2147483647\n", INT32_MAX, '\n'},
      {"007x", 7, 'x'},
      {"123456789\n", 123456789, '\n'},
      {"0000000001\n", 1, '\n'},
      {"1234567890 ", 1234567890, ' '},
      {"-0\n", 0, '\n'},
      {" \t\n\v\f\r42\n", 42, '\n'},
      {"0x1A", 0, 'x'},
      {"1,000", 1, ','},
      {"1x\n", 1, 'x'},
      {"2147483648\n", std::nullopt, '\n'},
      {"-2147483649\n", std::nullopt, '\n'},
      {"99999999999\n", std::nullopt, '\n'},
      {"999999999999999999999999999999\n", std::nullopt, '\n'},
      {"-\n", std::nullopt, END_OF_INPUT},
      {"- 5", std::nullopt, '5'},
      {"\0 1"s, std::nullopt, ' '},
      {"\x85 1", std::nullopt, ' '},
      {"\xa0 1", std::nullopt, ' '},
      {"x1", std::nullopt, '1'},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f(c.text);
    EXPECT_EQ(f.count(), c.value);
    if (c.value || c.nextByte != END_OF_INPUT) {
      EXPECT_EQ(next(f.in), c.nextByte);
    }
    EXPECT_FALSE(f.counts.countInputEnded);
    // Arriving a byte at a time changes nothing. The byte after a count is
    // the next one read, whether it arrived with the digits or later.
    InputSource in = openInput();
    CountReader counts;
    EXPECT_EQ(countInPieces(in, counts, c.text), c.value);
    if (c.value && c.nextByte != END_OF_INPUT) {
      EXPECT_EQ(next(in), c.nextByte);
    }
  }
}

TEST(ReadCount, EndOfInputIsRemembered) {
  for (const std::string text : {"", "  \n ", "+", "-"}) {
    SCOPED_TRACE(text);
    Fixture f(text);
    EXPECT_EQ(f.count(), std::nullopt);
    EXPECT_TRUE(f.counts.countInputEnded);
  }
}

TEST(ReadCount, EndRightAfterTheDigits) {
  Fixture f("7");
  EXPECT_EQ(f.count(), 7);
  EXPECT_TRUE(f.counts.countInputEnded);
  // From now on neither discardOne nor readCount reads anything: a byte
  // placed back stays where it is.
  pushBack(f.in, 'q');
  discardOne(f.counts, f.in);
  EXPECT_EQ(f.count(), std::nullopt);
  EXPECT_EQ(next(f.in), 'q');
}

TEST(DiscardOne, DropsOneByteAndNotesTheEnd) {
  Fixture f("ab");
  discardOne(f.counts, f.in);
  EXPECT_EQ(next(f.in), 'b');
  EXPECT_FALSE(f.counts.countInputEnded);
  discardOne(f.counts, f.in);
  EXPECT_TRUE(f.counts.countInputEnded);
}

TEST(PushBack, LastInFirstOutBeforeTheUnreadInput) {
  Fixture f("xyz");
  EXPECT_EQ(next(f.in), 'x');
  pushBack(f.in, 'c');
  pushBack(f.in, 'b');
  pushBack(f.in, 'a');
  std::string read;
  for (int c = next(f.in); c != END_OF_INPUT; c = next(f.in)) read += static_cast<char>(c);
  EXPECT_EQ(read, "abcyz");
}

// Given back in front of what is unread, in their order: short runs fit in
// the buffer's consumed part, long ones go to the store, and single bytes
// given back after them come first.
TEST(PushBack, SpansKeepTheirOrder) {
  for (std::size_t n : {1, 3, 100, 20000}) {
    SCOPED_TRACE(n);
    Fixture f("xyz");
    EXPECT_EQ(next(f.in), 'x');
    std::string span;
    for (std::size_t i = 0; i < n; ++i) span += static_cast<char>('a' + i % 26);
    pushBackSpan(f.in, reinterpret_cast<const unsigned char*>(span.data()), span.size());
    pushBack(f.in, '1');
    pushBack(f.in, '0');
    std::string read;
    for (int c = next(f.in); c != END_OF_INPUT; c = next(f.in)) read += static_cast<char>(c);
    EXPECT_EQ(read, "01" + span + "yz");
  }
}

TEST(PushBack, AfterTheEndOfAFile) {
  Fixture f("");
  EXPECT_EQ(next(f.in), END_OF_INPUT);
  EXPECT_TRUE(inputExhausted(f.in));
  pushBack(f.in, 'q');
  EXPECT_FALSE(inputExhausted(f.in));
  EXPECT_EQ(next(f.in), 'q');
  EXPECT_EQ(next(f.in), END_OF_INPUT);
  EXPECT_EQ(next(f.in), END_OF_INPUT);
}

}  // namespace

// The built program, fed whole inputs: what it writes and how it ends.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "run_binary.h"

namespace {

using namespace std::string_literals;

TEST(Groups, CountPatternAndLines) {
  const FilterCase cases[] = {
      {"two lines", "2\nab\nxaby\nab\n", "xy\n\n"},
      {"empty group then another", "0\nfoo\n2\no\nfoo\nboo\n", "f\nb\n"},
      {"blank after count empties the pattern", "1 \nab\nxab\n", "ab\n"},
      {"carriage return after count", "1\r\nab\n", "ab\n"},
      {"NUL ends the pattern line", "1\nab\0xaby\n"s, "xy\n"},
      {"empty pattern", "1\n\nhello\n", "hello\n"},
      {"input ends after the count", "3", ""},
      {"empty input", "", ""},
      {"only white space", " \n\t\r\n\v\f ", ""},
      {"count beyond the lines runs into the next group", "3\nab\nxab\n1\nab\nab\n", "x\n1\n\n"},
      {"carriage return kept in the pattern", "2\nab\r\nxab\r\nyab\n", "x\nyab\n"},
      {"most negative count", "-2147483648\nab\n1\nab\nxab\n", "x\n"},
      {"blank lines between groups", "\n\n  1\nab\nxab\n\t\n1\nab\nyab\n", "x\ny\n"},
      {"a text line that looks like a count", "2\na\n5\nbab\n", "5\nbb\n"},
      {"plus sign", "+2\na\nbab\ncac\n", "bb\ncc\n"},
      {"leading zeros", "002\na\nbab\ncac\n", "bb\ncc\n"},
      {"minus zero", "-0\nab\n1\nab\nxab\n", "x\n"},
      {"hex prefix reads as zero", "0x1A\n1\nab\nxab\n", "x\n"},
      {"digit grouping stops at the comma", "1,000\nx000y\n", "xy\n"},
      {"byte after the digits is discarded", "1x\nab\n", "ab\n"},
      {"count out of range", "2147483648\nab\nxab\n", ""},
      {"count below range", "-2147483649\nab\nxab\n", ""},
      {"digits past 2^31 keep counting", "-21474836480\nab\n1\nab\nxab\n", ""},
      {"eleven nines", "99999999999\nab\nxab\n", ""},
      {"lone minus", "-\nab\nxab\n", ""},
      {"blank after the sign", "- 5\nab\nxab\n", ""},
      {"NUL before the count", "\0 1\nab\nxab\n"s, ""},
      {"0x85 before the count", "\x85 1\nab\nxab\n", ""},
      {"0xA0 before the count", "\xa0 1\nab\nxab\n", ""},
      {"arguments are not needed, garbage ends the run", "1\nab\nxab\nzzz\n1\nab\nyab\n", "x\n"},
  };
  for (const FilterCase& c : cases) expectFiltered(c);
}

TEST(LineCensor, Rules) {
  expectLines({
      {"abc", "xabcy", "xy"},
      {"abc", "aabcbc", ""},
      {"abc", "abcabc", ""},
      {"abc", "ababc", "ab"},
      {"abc", "aabx", "aabx"},
      {"abc", "xab", "xab"},
      {"ab", "aabb", ""},
      {"ab", "xaabbby", "xby"},
      {"aa", "aaa", "a"},
      {"aa", "aaaa", ""},
      {"aba", "ababa", "ba"},
      {"aab", "aaab", "aaab"},
      {"", "hello", "hello"},
      {"abc", "", ""},
      {"b", "bbbb", ""},
  });
}

TEST(LineCensor, LineEndings) {
  const FilterCase cases[] = {
      {"end of input ends the line unwritten", "1\nabc\nxyab", "xyab"},
      {"NUL ends the line; the rest is the next count",
       "1\nabc\nab\0"
       "1\nq\nqz\n"s,
       "abz\n"},
      {"lines after the end of a file write nothing", "5\nab\nxab\nyab", "x\ny"},
      {"high bytes match only themselves", "1\n\xff\na\xff\xfe\xff\x7f\n", "a\xfe\x7f\n"},
      {"0xFF pattern removed right before the end", "1\n\xff\na\xff", "a"},
  };
  for (const FilterCase& c : cases) expectFiltered(c);
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Stacks past the entries kept in the record, through heap blocks and, past
// two million one-byte entries, into mapped memory: every entry survives
// each move.
TEST(LineCensor, ManyPendingSegments) {
  expectLines({
      {"ab", repeated("a", 3000) + repeated("b", 3000), ""},
      {"abc", repeated("ab", 2200000) + repeated("c", 2200000), ""},
  });
}

// The longest segment a stack holds, all of the pattern but its last byte,
// on either side of each boundary between entry widths: it is written
// whole, and, once the segment above it is removed, resumes where it
// stopped. An entry too narrow for its index would wrap to a short one.
TEST(LineCensor, LongestSegmentAtEveryEntryWidth) {
  for (const std::size_t length : {256, 257, 258, 65536, 65537, 65538}) {
    std::string pattern(length, 'b');
    pattern.front() = 'a';
    pattern.back() = 'c';
    // a, then the longest segment twice: each restarts above the last.
    std::string held = "a";
    held.append(pattern, 0, length - 1).append(pattern, 0, length - 1);
    SCOPED_TRACE("pattern of " + std::to_string(length));
    expectLines({
        {pattern, held + "x", held + "x"},
        {pattern, held + "ccx", "ax"},
    });
  }
}

TEST(LineCensor, LongPatternIsKeptWhole) {
  const std::string pattern = repeated("p", 1500) + "q";
  expectLines({
      {pattern, "<" + pattern + ">" + pattern.substr(0, 1200) + "|",
       "<>" + pattern.substr(0, 1200) + "|"},
  });
}

TEST(LineCensor, HugeCountAfterTheEndEndsAtOnce) {
  RunResult r = runCensor("2147483647\nab\nxab");
  EXPECT_EQ(r.out, "x");
  EXPECT_EQ(exitStatus(r), 0);
}

// The pipes the command reads and writes come out holding 256 KiB at
// least, whatever they held before: a wider one is left as it is.
TEST(Command, WidensItsPipes) {
  for (const int before : {0, 1 << 20}) {
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    if (before > 0) {
      ASSERT_EQ(::fcntl(in[0], F_SETPIPE_SZ, before), before);
      ASSERT_EQ(::fcntl(out[0], F_SETPIPE_SZ, before), before);
    }
    const std::string input = "1\nab\nxaby\n";
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    RunSetup setup;
    setup.stdinFd = in[0];
    setup.stdoutFd = out[1];
    const RunResult r = runCensor("", setup);
    EXPECT_EQ(exitStatus(r), 0) << r.err;
    char written[16] = {};
    EXPECT_EQ(::read(out[0], written, sizeof written), 3);
    EXPECT_STREQ(written, "xy\n");
    const int want = std::max(before, 256 * 1024);
    EXPECT_EQ(::fcntl(in[0], F_GETPIPE_SZ), want);
    EXPECT_EQ(::fcntl(out[0], F_GETPIPE_SZ), want);
    for (const int fd : {in[0], out[0], out[1]}) ::close(fd);
  }
}

}  // namespace

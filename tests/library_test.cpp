// The library's interface: the line censor and the group format over text
// pushed in pieces, held to the byte-at-a-time model, and the errors it
// reports over descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <censor/censor.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"
#include "random.h"

namespace {

// Cuts text into pieces of random sizes (some empty), each fed in turn.
std::vector<std::string> randomPieces(Random& r, const std::string& text) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = below(r, 4) == 0 ? 0 : 1 + below(r, below(r, 2) == 0 ? 4 : 300);
    pieces.push_back(text.substr(at, n));
    at += n;
  }
  return pieces;
}

// What the model writes for the text as the lines of one group.
std::string modelLines(const std::string& pattern, const std::string& text) {
  return modelFilter("2147483647\n" + pattern + "\n" + text);
}

struct LineCensorCase {
  std::string pattern;
  std::string text;
  std::string result;
};

TEST(Library, LineCensorCasesCutAnywhere) {
  using namespace std::string_literals;
  const LineCensorCase cases[] = {
      {"abc", "xabcy\naabcbc\nababc\naabx\n", "xy\n\nab\naabx\n"},
      {"ab", "xaabbby\n", "xby\n"},
      {"abac", "ababac\naababac\n", "ab\naab\n"},
      {"aab", "aa\n", "aa\n"},
      {"abc", "xyab", "xyab"},         // the last line ends with the text
      {"abac", "aba", "aba"},          // a fallback at the end of the text
      {"abc", "ab\0cd\n"s, "abcd\n"},  // a NUL ends a line and is not written
      {"", "hello\n", "hello\n"},
  };
  for (const LineCensorCase& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + testing::PrintToString(c.text));
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      std::string out;
      censor::LineCensor lines(c.pattern, out);
      lines.feed(c.text.substr(0, cut));
      lines.feed(c.text.substr(cut));
      lines.finish();
      ASSERT_EQ(out, c.result) << "cut at " << cut;
    }
  }
}

TEST(Library, LineCensorRandomTextInRandomPieces) {
  const char* const kLetters[] = {"ab", "abc", "aab", "a\xff"};
  for (std::uint64_t seed = 1; seed <= 2000 && !HasFailure(); ++seed) {
    Random r(seed);
    const std::string letters = kLetters[below(r, std::size(kLetters))];
    const std::string pattern =
        randomPattern(r, {.letters = letters, .longest = 6, .known = false, .emptyOneIn = 7});
    const std::string text = randomText(r, pattern, below(r, 200), letters);
    std::string out;
    censor::LineCensor lines(pattern, [&](std::string_view bytes) { out += bytes; });
    for (const std::string& piece : randomPieces(r, text)) lines.feed(piece);
    lines.finish();
    ASSERT_EQ(out, modelLines(pattern, text))
        << "seed " << seed << " pattern " << pattern << " text " << testing::PrintToString(text);
  }
}

// What a feed decides has reached the sink when it returns; what may still
// belong to an occurrence has not. After finish, a new text starts.
TEST(Library, LineCensorHandsOverWhatEachFeedDecides) {
  std::string out;
  censor::LineCensor lines("abc", out);
  lines.feed("xa");
  EXPECT_EQ(out, "x");
  lines.feed("b");
  EXPECT_EQ(out, "x");
  lines.feed("cy\naab");
  EXPECT_EQ(out, "xy\n");
  lines.feed("x");
  EXPECT_EQ(out, "xy\naabx");
  lines.feed("ab");
  lines.finish();
  EXPECT_EQ(out, "xy\naabxab");
  lines.feed("c\n");
  EXPECT_EQ(out, "xy\naabxabc\n");
}

TEST(Library, LineCensorRefusesPatternsThatCannotBeOnALine) {
  using namespace std::string_literals;
  std::string out;
  for (const std::string& pattern : {"a\nb"s, "\n"s, "a\0"s}) {
    EXPECT_THROW(censor::LineCensor(pattern, out), std::invalid_argument);
  }
}

// A run of groups over the letters, with counts that run into the next
// group or that end the run.
std::string randomGroups(Random& r) {
  const char* const kCounts[] = {"0", "1", "2", "3", "+2", " 1", "-1", "1 ", "x"};
  std::string input;
  for (std::size_t g = 1 + below(r, 4); g > 0; --g) {
    const std::string pattern =
        randomPattern(r, {.letters = "ab", .longest = 4, .known = false, .emptyOneIn = 5});
    input += kCounts[below(r, std::size(kCounts))];
    input += "\n" + pattern + "\n" + randomText(r, pattern, below(r, 40), "abc") + "\n";
  }
  return input;
}

TEST(Library, GroupCensorRandomInputInRandomPieces) {
  for (std::uint64_t seed = 1; seed <= 2000 && !HasFailure(); ++seed) {
    Random r(seed);
    const std::string input = randomGroups(r);
    std::string out;
    censor::GroupCensor groups(out);
    for (const std::string& piece : randomPieces(r, input)) groups.feed(piece);
    groups.finish();
    ASSERT_TRUE(groups.ended());
    ASSERT_EQ(out, modelFilter(input))
        << "seed " << seed << " input " << testing::PrintToString(input);
  }
}

TEST(Library, GroupCensorEndsWhereACountCannotBeRead) {
  std::string out;
  censor::GroupCensor groups(out);
  groups.feed("1\nab\nxab");
  EXPECT_EQ(out, "x");
  EXPECT_FALSE(groups.ended());
  groups.feed("y\n2\nb\nbcb\n");
  EXPECT_EQ(out, "xy\nc\n");  // the second group's second line is still to come
  groups.feed("b\n\n ");
  EXPECT_EQ(out, "xy\nc\n\n");
  EXPECT_FALSE(groups.ended());  // white space before a count that may still come
  groups.feed("x");
  EXPECT_TRUE(groups.ended());
  groups.feed("1\na\naaa\n");  // after the end nothing is read
  groups.finish();
  EXPECT_EQ(out, "xy\nc\n\n");
}

TEST(Library, DescriptorFailuresThrowTheLibrarysError) {
  // A write to a pipe nobody reads.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::write(in[1], "1\nb\nabc\n", 8), 8);
  ::close(in[1]);
  ::close(out[0]);
  try {
    censor::censorDescriptors(in[0], out[1]);
    ADD_FAILURE() << "no error";
  } catch (const censor::Error& e) {
    EXPECT_EQ(e.code(), EPIPE);
    EXPECT_EQ(std::string(e.what()).rfind("write error: ", 0), 0U) << e.what();
  }
  ::close(in[0]);
  ::close(out[1]);
  // A read of a directory.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
  const int null = ::open("/dev/null", O_WRONLY);
  try {
    censor::censorDescriptors(dir, null);
    ADD_FAILURE() << "no error";
  } catch (const censor::Error& e) {
    EXPECT_EQ(e.code(), EISDIR);
    EXPECT_EQ(std::string(e.what()), std::string("read error: ") + std::strerror(EISDIR));
  }
  ::close(dir);
  ::close(null);
}

}  // namespace

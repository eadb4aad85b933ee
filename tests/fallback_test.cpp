// The re-examination of a failed match from the last recurrence of the
// pattern's first byte, through the built program.
#include <gtest/gtest.h>

#include <string>

#include "run_binary.h"

namespace {

using namespace std::string_literals;

TEST(Fallback, OneLineEach) {
  expectLines({
      {"abac", "ababac", "ab"},
      {"abac", "abacab", "ab"},
      {"abac", "aababac", "aab"},
      {"abaa", "ababaa", "ababaa"},  // only the last recurrence counts
      {"abcab", "abcaxabcabab", "abcaxab"},
      {"abab", "abaabab", "aba"},
      {"aba", "abbaba", "abb"},
      {"aba", "aabab", "ab"},
      {"aab", "aac", "aac"},
      {"abca", "abx", "abx"},  // the failed segment does not reach the recurrence
      {"aaab", "aaaab", "aaaab"},
      {"abac", "ababaabacc", "ab"},  // the given-back bytes start an occurrence that cascades
      // Of what is read again after the fallback, only the a at the
      // recurrence matches the pattern's start; the line is near the end of
      // what was read, where the match is taken up from there.
      {"aabc", "aabbc", "aabbc"},
  });
}

TEST(Fallback, Edges) {
  const FilterCase cases[] = {
      // The end of input fails the match: ab is written, the a read again
      // and written when the end is met again; no newline.
      {"failing end of input", "1\nabac\naba", "aba"},
      // A failing newline is read again as part of the same line, and the
      // next line begins after it.
      {"failing newline", "2\naab\naa\nxaabz\n", "aa\nxz\n"},
      {"failing newline before the next count", "1\naab\naa\n1\nb\nabc\n", "aa\nac\n"},
      // Segments beneath the top are written whole, oldest first, before
      // the shortened top.
      {"segments beneath released in line order", "1\nabac\naaababx\n", "aaababx\n"},
      {"fallback then removal in the rest of the line", "1\nabac\nxaababacy\n", "xaaby\n"},
      {"fallback at a NUL is not taken",
       "1\nabac\naba\0"
       "1\nb\nab\n"s,
       "abaa\n"},
  };
  for (const FilterCase& c : cases) expectFiltered(c);
}

}  // namespace

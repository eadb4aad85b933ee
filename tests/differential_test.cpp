// The real filter, run over pipes with the input arriving in odd pieces,
// against the byte-at-a-time model, over many seeded random inputs.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model.h"
#include "pipe_run.h"
#include "random.h"

namespace {

// Bytes a pattern and its lines are made of: a few letters, sometimes a
// high byte, rarely the bytes that end lines.
std::string_view alphabet(Random& r) {
  static const char* const kSets[] = {"ab", "abc", "aab", "ab\xff", "a\x80\xfe", "xyz"};
  return kSets[below(r, std::size(kSets))];
}

// A pattern of the letters of its group: now and then empty, mostly short.
std::string groupPattern(Random& r, std::string_view letters) {
  return randomPattern(r, {.letters = letters,
                           .longest = below(r, 3) == 0 ? std::size_t{12} : std::size_t{5},
                           .known = false,
                           .emptyOneIn = 10});
}

// A text line of up to a dozen pieces, ended by a newline, now and then by
// a NUL or a carriage return and a newline.
std::string randomLine(Random& r, std::string_view letters, const std::string& pattern) {
  std::string line = randomText(r, pattern, below(r, 12), letters);
  const char* kEnds[] = {"\n", "\n", "\n", "\n", "\0", "\r\n"};
  std::size_t e = below(r, std::size(kEnds));
  line.append(kEnds[e], e == 4 ? 1 : std::char_traits<char>::length(kEnds[e]));
  return line;
}

std::string randomInput(Random& r) {
  std::string input;
  const std::size_t groups = 1 + below(r, 4);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string_view letters = alphabet(r);
    const std::string pattern = groupPattern(r, letters);
    const int lines = static_cast<int>(below(r, 5));
    input += randomCountLine(r, lines) + pattern + "\n";
    for (int i = 0; i < lines; ++i) input += randomLine(r, letters, pattern);
  }
  return input;
}

// How the filter is run: over pipes fed by a thread, or in this thread
// with the input waiting in a pipe (for the many short runs).
enum class Run { overPipes, inPieces };

void expectSameAsModel(const std::string& input, std::size_t chunk, Run run = Run::overPipes) {
  const std::string want = modelFilter(input);
  const std::string got =
      run == Run::overPipes ? filterOverPipes(input, chunk) : filterInPieces(input, chunk);
  if (got != want) {
    ADD_FAILURE() << "input " << testing::PrintToString(input) << "\nchunk " << chunk << "\nwant "
                  << testing::PrintToString(want) << "\ngot  " << testing::PrintToString(got);
  }
}

TEST(Differential, RandomInputs) {
  for (std::uint64_t seed = 1; seed <= 3000 && !HasFailure(); ++seed) {
    Random r(seed);
    const std::string input = randomInput(r);
    const std::size_t chunks[] = {0, 1, 7, 4096};
    expectSameAsModel(input, chunks[seed % std::size(chunks)]);
  }
}

TEST(Differential, InputCutAtEveryPoint) {
  for (std::uint64_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    Random r(seed * 7919);
    const std::string input = randomInput(r);
    for (std::size_t cut = 0; cut <= input.size() && !HasFailure(); ++cut) {
      expectSameAsModel(input.substr(0, cut), 0, Run::inPieces);
    }
  }
}

TEST(Differential, LongLines) {
  for (std::uint64_t seed = 1; seed <= 30 && !HasFailure(); ++seed) {
    Random r(seed * 104729);
    const std::string_view letters = alphabet(r);
    const std::string pattern = groupPattern(r, letters);
    std::string input = "3\n" + pattern + "\n";
    for (int i = 0; i < 3; ++i) {
      std::string line;
      while (line.size() < 300000) line += randomLine(r, letters, pattern).substr(0, 50);
      std::erase(line, '\n');
      std::erase(line, '\0');
      input += line + "\n";
    }
    expectSameAsModel(input, seed % 2 == 0 ? 0 : 1000);
  }
}

// Text that repeats itself, so that fallbacks and removals come in long
// identical chains, in lines long enough to cross buffer boundaries.
TEST(Differential, PeriodicLines) {
  for (std::uint64_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
    Random r(seed * 15485863);
    const std::string_view letters = alphabet(r);
    const std::string pattern = groupPattern(r, letters);
    std::string unit;
    const std::size_t unitLength = 1 + below(r, 6);
    for (std::size_t i = 0; i < unitLength; ++i) unit += letters[below(r, letters.size())];
    std::string line;
    const std::size_t target = seed % 3 == 0 ? 100000 : unitLength * (1 + below(r, 300));
    while (line.size() < target) line += unit;
    if (below(r, 2) == 0) line[below(r, line.size())] = letters[0];  // one break in the period
    std::erase(line, '\n');
    std::erase(line, '\0');
    std::string input = "2\n";
    input += pattern;
    input += '\n';
    input += line;
    input += '\n';
    input += line;
    input += "x\n";
    expectSameAsModel(input, seed % 4 == 0 ? 1 : 0);
  }
}

// Groups of many short lines, each a run of the first byte and a part of
// the rest of the pattern, one group after another: restarts come every
// few bytes, and a group ends, and the next one's count follows, amid
// stretches taken a byte at a time.
TEST(Differential, DenseGroupsBackToBack) {
  for (std::uint64_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    Random r(seed * 40503);
    std::string input;
    for (std::size_t groups = 2 + below(r, 4); groups > 0; --groups) {
      std::string pattern = groupPattern(r, alphabet(r));
      if (pattern.empty()) pattern = "ab";
      const auto lines = static_cast<int>(20 + below(r, 400));
      input += std::to_string(lines) + "\n" + pattern + "\n";
      for (int i = 0; i < lines; ++i) {
        input.append(1 + below(r, 3), pattern[0]);
        input += pattern.substr(1, below(r, pattern.size() + 1));
        input += '\n';
      }
    }
    expectSameAsModel(input, seed % 5 == 0 ? 1 : 0);
  }
}

// Runs of restarts then runs of the last byte, so that completions come in
// chains that break at every length.
TEST(Differential, CompletionChains) {
  for (std::uint64_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    Random r(seed * 2654435761U);
    std::string input = "1\n";
    input += seed % 2 == 0 ? "acc" : "ab";
    input += '\n';
    for (int piece = 0; piece < 20; ++piece) {
      input.append(below(r, 200), 'a');
      input.append(below(r, 300), seed % 2 == 0 ? 'c' : 'b');
    }
    input += '\n';
    expectSameAsModel(input, seed % 3 == 0 ? 7 : 0);
  }
}

// A fallback that gives back more bytes than fit in front of what is
// unread, right after a read: the store takes them.
TEST(Differential, LongGiveBack) {
  std::string pattern = "a";
  pattern.append(10, 'b');
  pattern += 'a';
  pattern.append(20000, 'b');
  pattern += 'c';
  std::string input = "1\n";
  input += pattern;
  input += '\n';
  input.append(pattern, 0, pattern.size() - 1);
  input += 'x';
  input += pattern;
  input += "y\n";
  for (std::size_t chunk : {0, 1, 4097}) expectSameAsModel(input, chunk);
}

// Patterns on either side of each boundary between entry widths (one byte
// up to 256 bytes, two up to 65,536, four beyond), each with lines whose
// stacks stay in the record, grow on the heap, and grow past 4 MiB into
// mapped memory and through a remapping: runs of restarts with the longest
// segments there are among them, completions that resume the segments
// beneath, and a byte that fails the top, with and without a fallback.
TEST(Differential, EntryWidthBoundaries) {
  for (const std::size_t length : {256, 257, 258, 65536, 65537, 65538}) {
    for (const bool recurs : {false, true}) {
      // a, then b, then (with a fallback) a again one byte before the end, then c.
      std::string pattern(length, 'b');
      pattern.front() = 'a';
      pattern.back() = 'c';
      if (recurs) pattern[length - 2] = 'a';
      const std::string longest = pattern.substr(0, length - 1);
      const std::size_t width = length <= 256 ? 1 : length <= 65536 ? 2 : 4;
      // Entries in the record, on the heap, and in a mapped block remapped once.
      const std::size_t depths[] = {10, 5000, (std::size_t{4} << 20) / width + 1000};
      std::string input = std::to_string(std::size(depths) * 2);
      input += '\n';
      input += pattern;
      input += '\n';
      for (const std::size_t depth : depths) {
        for (const bool complete : {false, true}) {
          std::string line;
          for (std::size_t i = 0; i < depth; ++i) {
            line += 'a';
            if (i % (depth / 4 + 1) == 0) line += longest.substr(1);
          }
          line += longest;
          // The top completes, then the two beneath it.
          if (complete) line.append("c").append(pattern, 1).append(pattern, 1);
          input += line;
          input += "x\n";
        }
      }
      SCOPED_TRACE("pattern of " + std::to_string(length) + (recurs ? ", first byte recurs" : ""));
      expectSameAsModel(input, length % 2 == 0 ? 0 : 65521);
    }
  }
}

}  // namespace

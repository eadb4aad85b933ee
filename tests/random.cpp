/*
 * Builds patterns, texts and count lines from the draws of one seeded generator. Choices go
 * through a plain remainder, since the standard distributions may give other values with another
 * library. The order of the draws is part of the result: adding, dropping or moving one changes
 * what a seed produces from there on. A choice among zero values draws nothing.
 */
#include "random.h"

#include <iterator>

std::size_t below(Random& r, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(r() % n);
}

std::string randomPattern(Random& r, const PatternShape& shape) {
  static const char* const kKnown[] = {"a",   "ab",   "aa",   "abc",   "aba",  "abab",
                                       "aab", "abac", "abca", "abcab", "aaab", "abaa",
                                       "acc", "cab",  "xa",   "a\xff", "\xff"};
  if (shape.emptyOneIn != 0 && below(r, shape.emptyOneIn) == 0) return "";
  if (shape.known && below(r, 2) == 0) return kKnown[below(r, std::size(kKnown))];
  std::string p(1 + below(r, shape.longest), 'a');
  for (char& c : p) c = shape.letters[below(r, shape.letters.size())];
  return p;
}

std::string randomText(Random& r, const std::string& p, std::size_t pieces,
                       std::string_view letters) {
  std::string t;
  for (std::size_t i = 0; i < pieces; ++i) {
    switch (below(r, 11)) {
      case 0:
        t += letters[below(r, letters.size())];
        break;
      case 1:
        t += p;
        break;
      case 2:
        t += p.substr(0, below(r, p.size() + 1));
        break;
      case 3: {
        // The cut may fall at either end, which puts two copies side by side. For `abc` cut at 1
        // the piece is `aabcbc`: taking out the inner copy joins the outer one.
        const std::size_t cut = below(r, p.size() + 1);
        t += p.substr(0, cut) + p + p.substr(cut);
        break;
      }
      case 4:
        if (!p.empty()) t.append(1 + below(r, 40), p[0]);
        break;
      case 5:
        if (!p.empty()) t.append(1 + below(r, 40), p.back());
        break;
      case 6: {
        // For an empty pattern the length asked for is 1, which substr cuts down to nothing.
        const std::string unit = p.substr(0, 1 + below(r, p.size()));
        for (std::size_t n = 1 + below(r, 30); n > 0; --n) t += unit;
        break;
      }
      case 7: {
        if (p.empty()) break;
        const std::size_t run = 1 + below(r, 20);
        t.append(run, p[0]);
        // Gives from one copy fewer than the run to two more, and cannot go below zero as the run
        // is at least 1. For `abc` and a run of 3, `aaa` is followed by 2 to 5 copies of `bc`.
        for (std::size_t n = run + 2 - below(r, 4); n > 0; --n) t += p.substr(1);
        break;
      }
      case 8: {
        // Takes up to 11 bytes off the end, as a copy, so the unit stays the same while the text
        // grows.
        const std::string unit = t.substr(t.size() - below(r, t.size() < 12 ? t.size() : 12));
        for (std::size_t n = below(r, 20); n > 0; --n) t += unit;
        break;
      }
      case 9:
        t += "\n\0\xff"[below(r, 3)];
        break;
      default:
        t += static_cast<char>(below(r, 256));
    }
  }
  return t;
}

std::string randomCountLine(Random& r, int lines) {
  const char* before = "";
  const char* after = "\n";
  switch (below(r, 14)) {
    case 0:  // runs into the next group
      lines += static_cast<int>(below(r, 4));
      break;
    case 1:
      lines = -static_cast<int>(below(r, 3));
      break;
    case 2:
      before = "+";
      break;
    case 3:
      before = " \t";
      break;
    case 4:
      before = " \t+";
      break;
    case 5:  // a blank empties the pattern
      before = "\n\n";
      after = " \n";
      break;
    case 6:
      before = "00";
      break;
    case 7:  // no count: the run ends
      // Three times in four this falls through to the plain count line, so a missing count comes
      // up once in 56 lines.
      if (below(r, 4) == 0) return "x\n";
      break;
    case 8:  // falls short: the group's last line is read as the next count
      lines = lines > 0 ? lines - 1 : 0;
      break;
    default:
      break;
  }
  std::string line = before;
  line += std::to_string(lines);
  line += after;
  return line;
}

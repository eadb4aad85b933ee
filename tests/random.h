#pragma once

// Seeded random inputs for the tests: the same seed gives the same bytes on
// every machine, so a failure names its seed and can be run again.
#include <cstddef>
#include <random>
#include <string>
#include <string_view>

using Random = std::mt19937_64;

// A value from 0 to n - 1; 0 when n is 0, so that a choice among the bytes
// of an empty string needs no case of its own.
std::size_t below(Random& r, std::size_t n);

// What randomPattern makes.
struct PatternShape {
  std::string_view letters = "abc";  // the bytes of a pattern made up at random
  std::size_t longest = 8;           // a made-up pattern has 1 to this many bytes
  bool known = true;                 // half the time, one of the patterns whose first byte recurs
                                     // in every way instead of a made-up one
  std::size_t emptyOneIn = 0;        // one time in this many, the empty pattern (0: never)
};

// A pattern: empty, a known one (`a`, `aba`, `abcab`, `aaab`, `a\xff`, ...,
// so that fallbacks, their periodic chains and restarts all come up), or
// made up of `shape.letters`.
std::string randomPattern(Random& r, const PatternShape& shape = {});

// A group's count line, with the byte after the digits that the filter
// drops: mostly `lines` and a newline, but also a count that runs past the
// group's lines into the next group or falls one short of them, one of 0 or
// less, white space or a sign or leading zeros before the digits, a blank
// after them (which empties the pattern), or now and then no count at all
// (which ends the run).
std::string randomCountLine(Random& r, int lines);

// Text of `pieces` pieces, each chosen at random: a byte of `letters`, the
// pattern, a start of it, an occurrence with another nested inside it, a run
// of its first or its last byte, repetitions of a start of it, a run of its
// first byte with about as many copies of its rest, repetitions of the text's
// own end, a byte that ends a line (newline, NUL) or the byte 0xFF, or any
// byte at all. With an empty pattern the pieces made of it are empty.
std::string randomText(Random& r, const std::string& pattern, std::size_t pieces,
                       std::string_view letters = "abcx");

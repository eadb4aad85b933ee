#include "workloads.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMB = std::size_t{1000} * 1000;

void put(std::FILE* out, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), out);
}

// Writes `unit` over and over, about `bytes` bytes of it, in large pieces.
void repeat(std::FILE* out, const std::string& unit, std::size_t bytes) {
  std::string block;
  while (block.size() < (1 << 20)) block += unit;
  std::size_t done = 0;
  for (; done + block.size() <= bytes; done += block.size()) put(out, block);
  for (; done < bytes; done += unit.size()) put(out, unit);
}

// One group with one line: `unit` repeated to about `bytes` bytes.
void unitLine(std::FILE* out, const char* pattern, const std::string& unit, std::size_t bytes) {
  put(out, std::string("1\n") + pattern + "\n");
  repeat(out, unit, bytes);
  put(out, "\n");
}

// One group of `count` copies of `line` (which ends in a newline).
void sameLines(std::FILE* out, const char* pattern, const std::string& line, std::size_t count) {
  put(out, std::to_string(count) + "\n" + pattern + "\n");
  repeat(out, line, count * line.size());
}

// Common English words, most frequent first, make up a little over half of
// the words, drawn with Zipf-Mandelbrot weights 1 / (rank + 2.7); the rest
// are rarer words. "the" comes out as about four per cent of the words and
// the trigram "the" about once in sixty bytes, as in English text.
const char* const kEnglish[] = {
    "the",      "of",       "and",        "to",         "a",        "in",       "is",
    "that",     "for",      "it",         "as",         "was",      "with",     "be",
    "by",       "on",       "not",        "he",         "I",        "this",     "are",
    "or",       "his",      "from",       "at",         "which",    "but",      "have",
    "an",       "had",      "they",       "you",        "were",     "their",    "one",
    "all",      "we",       "can",        "her",        "has",      "there",    "been",
    "if",       "more",     "when",       "will",       "would",    "who",      "so",
    "no",       "she",      "other",      "its",        "may",      "these",    "what",
    "them",     "than",     "some",       "him",        "time",     "into",     "only",
    "do",       "could",    "new",        "about",      "two",      "any",      "my",
    "also",     "like",     "then",       "first",      "our",      "over",     "such",
    "most",     "people",   "after",      "years",      "state",    "out",      "up",
    "made",     "many",     "should",     "very",       "me",       "between",  "those",
    "work",     "where",    "through",    "each",       "because",  "under",    "well",
    "must",     "same",     "how",        "life",       "world",    "even",     "being",
    "year",     "much",     "back",       "used",       "own",      "way",      "down",
    "day",      "great",    "still",      "man",        "just",     "both",     "make",
    "now",      "before",   "government", "school",     "see",      "good",     "while",
    "three",    "part",     "long",       "here",       "little",   "might",    "since",
    "against",  "system",   "place",      "last",       "without",  "number",   "think",
    "house",    "another",  "never",      "might",      "right",    "water",    "during",
    "world",    "however",  "again",      "country",    "public",   "small",    "found",
    "thing",    "mother",   "father",     "family",     "together", "whether",  "themselves",
    "although", "nothing",  "something",  "everything", "question", "rather",   "theory",
    "weather",  "other",    "south",      "north",      "health",   "strength", "month",
    "truth",    "letter",   "street",     "station",    "history",  "matter",   "problem",
    "general",  "interest", "position",   "national",   "social",   "city",     "business",
    "service",  "power",    "party",      "court",      "money",    "order",    "point",
    "company",  "program",  "report",     "office",     "market",   "result",   "change",
    "story",    "group",    "woman",      "children",   "night",    "voice",    "light",
    "morning",  "evening",  "window",     "table"};

// The rarer words that make up the other half of English text, spelled with
// English letter frequencies.
std::string rareWord(std::mt19937_64& r) {
  static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
  static const double kFrequencies[] = {12.7, 9.1, 8.2, 7.5, 7.0,  6.7,  6.3, 6.1, 6.0,
                                        4.3,  4.0, 2.8, 2.8, 2.4,  2.4,  2.2, 2.0, 2.0,
                                        1.9,  1.5, 1.0, 0.8, 0.15, 0.15, 0.1, 0.07};
  static std::discrete_distribution<std::size_t> letter(std::begin(kFrequencies),
                                                        std::end(kFrequencies));
  std::string w;
  const std::size_t length = 3 + r() % 8;
  for (std::size_t i = 0; i < length; ++i) w += kLetters[letter(r)];
  return w;
}

// Lines of 40 to 100 bytes of words, as one group with the given pattern.
void englishFrom(std::FILE* out, const char* pattern, std::size_t bytes, const char* const* words,
                 std::size_t wordCount, double offset, double rareShare) {
  std::mt19937_64 r(1);
  std::vector<double> weights;
  for (std::size_t i = 0; i < wordCount; ++i)
    weights.push_back(1.0 / (static_cast<double>(i) + offset));
  std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
  std::bernoulli_distribution rare(rareShare);
  std::string text;
  std::size_t count = 0;
  while (text.size() < bytes) {
    std::string line;
    const std::size_t width = 40 + r() % 60;
    while (line.size() < width) {
      if (!line.empty()) line += r() % 12 == 0 ? ", " : " ";
      line += rare(r) ? rareWord(r) : words[word(r)];
    }
    line += r() % 8 == 0 ? ".\n" : "\n";
    text += line;
    ++count;
  }
  put(out, std::to_string(count) + "\n" + pattern + "\n");
  put(out, text);
}

void makeEnglish(std::FILE* out, std::size_t bytes) {
  englishFrom(out, "the", bytes, kEnglish, std::size(kEnglish), 2.7, 0.45);
}

void makeEnglishE(std::FILE* out, std::size_t bytes) {
  englishFrom(out, "e", bytes, kEnglish, std::size(kEnglish), 2.7, 0.45);
}

// A word list heavy with "th" words and plain Zipf weights: "the" about once
// in sixteen bytes, several times denser than English.
const char* const kDense[] = {
    "the",     "of",      "and",     "to",     "in",      "a",     "is",    "that",   "for",
    "it",      "as",      "was",     "with",   "be",      "by",    "on",    "not",    "he",
    "this",    "are",     "or",      "his",    "from",    "at",    "which", "but",    "have",
    "an",      "they",    "you",     "were",   "their",   "one",   "all",   "we",     "can",
    "her",     "has",     "there",   "been",   "if",      "more",  "when",  "will",   "would",
    "who",     "so",      "no",      "other",  "them",    "then",  "these", "theory", "mother",
    "weather", "without", "through", "thing",  "think",   "three", "time",  "little", "water",
    "people",  "between", "because", "street", "station", "letter"};

void makeEnglishDense(std::FILE* out, std::size_t bytes) {
  englishFrom(out, "the", bytes, kDense, std::size(kDense), 2.0, 0.0);
}

std::string randomLetters(std::mt19937_64& r, std::size_t n) {
  std::string s(n, ' ');
  for (char& c : s) {
    const auto v = static_cast<unsigned>(r() % 32);
    c = v < 26 ? static_cast<char>('a' + v) : ' ';
  }
  return s;
}

// One line of random letters and spaces in which the pattern never occurs.
void makeRandomLine(std::FILE* out, std::size_t bytes) {
  std::mt19937_64 r(2);
  put(out, "1\nxylophones\n");
  for (std::size_t done = 0; done < bytes; done += 1 << 20) put(out, randomLetters(r, 1 << 20));
  put(out, "\n");
}

// The same, one random mebibyte over and over: generated on every run, it
// must come faster than the programs measured take it.
void makeStream(std::FILE* out, std::size_t bytes) {
  std::mt19937_64 r(3);
  unitLine(out, "xylophones", randomLetters(r, 1 << 20), bytes);
}

// a^n b^n: n nested occurrences of ab, all n a pending at the middle.
void makeNested(std::FILE* out, std::size_t bytes) {
  put(out, "1\nab\n");
  repeat(out, "a", bytes / 2);
  repeat(out, "b", bytes / 2);
  put(out, "\n");
}

void makeCascade(std::FILE* out, std::size_t bytes) {
  put(out, "1\nacc\n");
  repeat(out, "a", bytes / 3);
  repeat(out, "c", bytes - bytes / 3);
  put(out, "\n");
}

void makeFallback(std::FILE* out, std::size_t bytes) {
  unitLine(out, "abac", "abab", bytes);
}

// "abcabd" fails at every third byte past its recurrence at index 3: the
// fallback writes abc and gives back abc to be read again.
void makeFallbackLong(std::FILE* out, std::size_t bytes) {
  unitLine(out, "abcabd", "abc", bytes);
}

void makeGroups(std::FILE* out, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; i < groupCount(bytes); ++i) text += "2\nab\nxaby\nzab\n";
  put(out, text);
}

void makeAabbLine(std::FILE* out, std::size_t bytes) {
  unitLine(out, "ab", "aabb", bytes);
}
void makeAabbLines(std::FILE* out, std::size_t bytes) {
  sameLines(out, "ab", "aabb\n", bytes / 4);
}
void makeAabLines(std::FILE* out, std::size_t bytes) {
  sameLines(out, "ab", "aab\n", bytes / 4);
}
void makeA60Lines(std::FILE* out, std::size_t bytes) {
  sameLines(out, "a", std::string(60, 'a') + "\n", bytes / 61);
}
void makeA1MBLines(std::FILE* out, std::size_t bytes) {
  sameLines(out, "ab", std::string(kMB, 'a') + "\n", bytes / kMB);
}
void makeA1KBLines(std::FILE* out, std::size_t bytes) {
  sameLines(out, "ab", std::string(1000, 'a') + "\n", bytes / 1001);
}

// Every aabcbc cascades away: the inner abc, then the a and bc around it.
void makeAbcPeriod(std::FILE* out, std::size_t bytes) {
  unitLine(out, "abc", "aabcbc", bytes);
}

// a^100 (bcd)^100 over and over: occurrences of abcd nested a hundred deep.
void makeAbcdNested(std::FILE* out, std::size_t bytes) {
  std::string unit(100, 'a');
  for (int i = 0; i < 100; ++i) unit += "bcd";
  unitLine(out, "abcd", unit, bytes);
}

// Runs of 1 to 100 restarts, each released by the space that follows.
void makeFirstByteRuns(std::FILE* out, std::size_t bytes) {
  std::mt19937_64 r(4);
  std::string text;
  std::size_t count = 0;
  while (text.size() < bytes) {
    std::string line;
    while (line.size() < 80) {
      line.append(1 + r() % 100, 'a');
      line += ' ';
    }
    text += line + "\n";
    ++count;
  }
  put(out, std::to_string(count) + "\nabc\n");
  put(out, text);
}

// aab on a^999 b: restarts under restarts, then a completion and a fallback.
void makeAabRestarts(std::FILE* out, std::size_t bytes) {
  sameLines(out, "aab", std::string(999, 'a') + "b\n", bytes / 1001);
}

// The random family: shapes nobody picked. A member draws, from its seed,
// an alphabet of two to four letters, a pattern of one to eight of them and
// one group of random lines of them, each no longer than a bound that is
// drawn too (4 to 32 bytes).
struct RandomShape {
  std::string alphabet;
  std::string pattern;
  std::size_t longest = 0;
};

// cppcheck-suppress constParameter ; drawing from r changes it
RandomShape randomShape(std::mt19937_64& r) {
  RandomShape s;
  s.alphabet = std::string("abcd").substr(0, 2 + r() % 3);
  for (std::size_t n = 1 + r() % 8; n > 0; --n) s.pattern += s.alphabet[r() % s.alphabet.size()];
  s.longest = 4 + r() % 29;
  return s;
}

template <unsigned kSeed>
void makeRandomShape(std::FILE* out, std::size_t bytes) {
  std::mt19937_64 r(1000 + kSeed);
  const RandomShape shape = randomShape(r);
  std::string text;
  std::size_t count = 0;
  while (text.size() < bytes) {
    for (std::size_t n = r() % (shape.longest + 1); n > 0; --n) {
      text += shape.alphabet[r() % shape.alphabet.size()];
    }
    text += '\n';
    ++count;
  }
  put(out, std::to_string(count) + "\n" + shape.pattern + "\n");
  put(out, text);
}

// A member of the random family, as a row of the table.
template <unsigned kSeed>
constexpr Workload randomShapeRow(const char* name) {
  return {.name = name,
          .what = "random family: 2-4 letters, a pattern of 1-8 of them, lines of 0-32 of them",
          .make = makeRandomShape<kSeed>,
          .bytes = 20 * kMB,
          .shapeSeed = kSeed};
}

const Workload kWorkloads[] = {
    {.name = "english",
     .what = "English-like lines (Zipf word frequencies), pattern 'the'",
     .make = makeEnglish,
     .bytes = 100 * kMB,
     .editorPattern = "the"},
    {.name = "english-dense",
     .what = "lines dense in th-words, 'the' every 16 bytes, pattern 'the'",
     .make = makeEnglishDense,
     .bytes = 100 * kMB},
    {.name = "english-e",
     .what = "the English-like lines, one-byte pattern 'e'",
     .make = makeEnglishE,
     .bytes = 100 * kMB},
    {.name = "random-line",
     .what = "one line of letters and spaces, 'xylophones' never occurs",
     .make = makeRandomLine,
     .bytes = 100 * kMB},
    {.name = "cascade",
     .what = "'acc' on a third a then c: every other c completes one",
     .make = makeCascade,
     .bytes = 100 * kMB},
    {.name = "fallback",
     .what = "'abac' on abab...: a fallback every two bytes",
     .make = makeFallback,
     .bytes = 100 * kMB},
    {.name = "fallback-long",
     .what = "'abcabd' on abcabc...: a fallback giving back three bytes every three",
     .make = makeFallbackLong,
     .bytes = 100 * kMB},
    {.name = "aabb-line",
     .what = "'ab' on one line of aabb...: a cascade every four bytes",
     .make = makeAabbLine,
     .bytes = 100 * kMB},
    {.name = "aabb-lines",
     .what = "'ab' on 25 M lines aabb",
     .make = makeAabbLines,
     .bytes = 100 * kMB},
    {.name = "aab-lines",
     .what = "'ab' on 25 M lines aab: every line ends while holding",
     .make = makeAabLines,
     .bytes = 100 * kMB},
    {.name = "a60-lines",
     .what = "'a' on lines of 60 a: every byte is an occurrence",
     .make = makeA60Lines,
     .bytes = 100 * kMB},
    {.name = "a1KB-lines",
     .what = "'ab' on lines of 1000 a, all pending until the newline",
     .make = makeA1KBLines,
     .bytes = 100 * kMB},
    {.name = "a1MB-lines",
     .what = "'ab' on lines of 10^6 a, lines that cross reads",
     .make = makeA1MBLines,
     .bytes = 100 * kMB},
    {.name = "abc-period",
     .what = "'abc' on aabcbc...: a two-step cascade every six bytes",
     .make = makeAbcPeriod,
     .bytes = 100 * kMB},
    {.name = "abcd-nested",
     .what = "'abcd' on a^100 (bcd)^100 ...: occurrences nested 100 deep",
     .make = makeAbcdNested,
     .bytes = 100 * kMB},
    {.name = "first-runs",
     .what = "'abc' on runs of 1 to 100 a, each ended by a space",
     .make = makeFirstByteRuns,
     .bytes = 100 * kMB},
    {.name = "aab-restarts",
     .what = "'aab' on lines a^999 b: restarts under restarts",
     .make = makeAabRestarts,
     .bytes = 100 * kMB},
    randomShapeRow<1>("rand-1"),
    randomShapeRow<2>("rand-2"),
    randomShapeRow<3>("rand-3"),
    randomShapeRow<4>("rand-4"),
    randomShapeRow<5>("rand-5"),
    randomShapeRow<6>("rand-6"),
    randomShapeRow<7>("rand-7"),
    randomShapeRow<8>("rand-8"),
    randomShapeRow<9>("rand-9"),
    randomShapeRow<10>("rand-10"),
    randomShapeRow<11>("rand-11"),
    randomShapeRow<12>("rand-12"),
    {.name = "groups",
     .what = "10^6 small groups of two short lines, pattern 'ab'",
     .make = makeGroups,
     .bytes = 100 * kMB,
     .countSyscalls = true},
    {.name = "stream",
     .what = "one 2 GiB line of letters through a pipe, nothing pending; the pipe sets the pace",
     .make = makeStream,
     .bytes = std::size_t{2} << 30,
     .feed = Feed::Pipe},
    {.name = "deep-1e6",
     .what = "'ab' on a^n b^n, n = 10^6 at full size",
     .make = makeNested,
     .bytes = 2 * kMB,
     .pendingPerByte = 0.5},
    {.name = "deep-1e7",
     .what = "'ab' on a^n b^n, n = 10^7 at full size",
     .make = makeNested,
     .bytes = 20 * kMB,
     .pendingPerByte = 0.5},
    {.name = "nested",
     .what = "'ab' on a^n b^n, n = 5*10^7 at full size",
     .make = makeNested,
     .bytes = 100 * kMB,
     .pendingPerByte = 0.5},
    {.name = "deep-2e8",
     .what = "'ab' on a^n b^n, n = 2*10^8 at full size (--big)",
     .make = makeNested,
     .bytes = 400 * kMB,
     .pendingPerByte = 0.5,
     .big = true},
};

}  // namespace

std::span<const Workload> workloads() {
  return kWorkloads;
}

const Workload* findWorkload(const char* name) {
  for (const Workload& w : kWorkloads) {
    if (std::strcmp(w.name, name) == 0) return &w;
  }
  return nullptr;
}

std::string randomShapePattern(unsigned seed) {
  std::mt19937_64 r(1000 + seed);
  return randomShape(r).pattern;
}

std::size_t groupCount(std::size_t bytes) {
  return bytes / 100;
}

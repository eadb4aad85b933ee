// Benchmark: censor against cat on the same files, both writing to
// /dev/null, over several rounds in turn; medians of time, their ratio,
// throughput and censor's peak resident memory. It measures, it never fails
// on a time.
//
//   censor_bench [--rounds N] [--data DIR] [--censor PATH] [--only WORKLOAD] [--quick]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
  int rounds = 5;
  std::string data = "build/bench-data";
  std::string censor = "build/censor";
  double scale = 1.0;  // 1.0: about 100 MB a workload
  std::string only;    // run just this workload
};

// Writes a file in large pieces.
struct FileWriter {
  FILE* f;
  explicit FileWriter(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {
    if (f == nullptr) {
      std::perror(path.c_str());
      std::exit(2);
    }
  }
  ~FileWriter() { std::fclose(f); }
  void put(const std::string& s) const { std::fwrite(s.data(), 1, s.size(), f); }
};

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

void makeEnglishFrom(const std::string& path, std::size_t bytes, const char* const* words,
                     std::size_t wordCount, double offset, std::uint64_t seed, double rareShare) {
  std::mt19937_64 r(seed);
  std::vector<double> weights;
  for (std::size_t i = 0; i < wordCount; ++i)
    weights.push_back(1.0 / (static_cast<double>(i) + offset));
  std::discrete_distribution<std::size_t> word(weights.begin(), weights.end());
  std::bernoulli_distribution rare(rareShare);
  std::size_t total = 0;
  std::string text;
  std::size_t count = 0;
  while (total < bytes) {
    std::string line;
    const std::size_t width = 40 + r() % 60;
    while (line.size() < width) {
      if (!line.empty()) line += r() % 12 == 0 ? ", " : " ";
      line += rare(r) ? rareWord(r) : words[word(r)];
    }
    line += r() % 8 == 0 ? ".\n" : "\n";
    total += line.size();
    text += line;
    ++count;
  }
  FileWriter w(path);
  w.put(std::to_string(count) + "\nthe\n");
  w.put(text);
}

void makeEnglish(const std::string& path, std::size_t bytes) {
  makeEnglishFrom(path, bytes, kEnglish, std::size(kEnglish), 2.7, 1, 0.45);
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

void makeEnglishDense(const std::string& path, std::size_t bytes) {
  makeEnglishFrom(path, bytes, kDense, std::size(kDense), 2.0, 1, 0.0);
}

std::string randomLetters(std::mt19937_64& r, std::size_t n) {
  std::string s(n, ' ');
  for (char& c : s) {
    const auto v = static_cast<unsigned>(r() % 32);
    c = v < 26 ? static_cast<char>('a' + v) : ' ';
  }
  return s;
}

void makeRandomLine(const std::string& path, std::size_t bytes) {
  std::mt19937_64 r(2);
  FileWriter w(path);
  w.put("1\nxylophones\n");
  for (std::size_t done = 0; done < bytes; done += 1 << 20) w.put(randomLetters(r, 1 << 20));
  w.put("\n");
}

void makeNested(const std::string& path, std::size_t bytes) {
  FileWriter w(path);
  w.put("1\nab\n");
  w.put(std::string(bytes / 2, 'a'));
  w.put(std::string(bytes / 2, 'b'));
  w.put("\n");
}

void makeCascade(const std::string& path, std::size_t bytes) {
  FileWriter w(path);
  w.put("1\nacc\n");
  w.put(std::string(bytes / 3, 'a'));
  w.put(std::string(bytes - bytes / 3, 'c'));
  w.put("\n");
}

void makeFallback(const std::string& path, std::size_t bytes) {
  FileWriter w(path);
  w.put("1\nabac\n");
  std::string block;
  for (int i = 0; i < 1 << 18; ++i) block += "abab";
  for (std::size_t done = 0; done < bytes; done += block.size()) w.put(block);
  w.put("\n");
}

void makeGroups(const std::string& path, std::size_t bytes) {
  FileWriter w(path);
  std::string text;
  const std::size_t groups = bytes / 100;  // a million at full size
  for (std::size_t i = 0; i < groups; ++i) text += "2\nab\nxaby\nzab\n";
  w.put(text);
}

struct Workload {
  const char* name;
  const char* what;
  void (*make)(const std::string&, std::size_t);
};

const Workload kWorkloads[] = {
    {"english", "English-like lines (Zipf word frequencies), pattern 'the'", makeEnglish},
    {"english-dense", "lines dense in th-words, 'the' every 16 bytes, pattern 'the'",
     makeEnglishDense},
    {"random-line", "one line of letters and spaces, 'xylophones' never occurs", makeRandomLine},
    {"nested", "'ab' on 50% a then 50% b: one pending segment per a", makeNested},
    {"fallback", "'abac' on abab...: a fallback every two bytes", makeFallback},
    {"cascade", "'acc' on a third a then c: every other c completes one", makeCascade},
    {"groups", "small groups of two short lines, pattern 'ab'", makeGroups},
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
};

// Runs argv with standard input from `input` and output to /dev/null.
Run runOnce(const std::vector<std::string>& argv, const std::string& input) {
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = now() - start;
  run.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed on %s\n", argv[0].c_str(), input.c_str());
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts censor's write and other system calls with strace, where present.
std::string syscallsPerGroup(const Options& o, const std::string& input, std::size_t groups) {
  if (system("command -v strace >/dev/null 2>&1") != 0) return "strace not found";
  std::string cmd =
      "strace -f -c -o /tmp/censor_bench_strace " + o.censor + " < " + input + " > /dev/null";
  if (system(cmd.c_str()) != 0) return "strace failed";
  FILE* f = std::fopen("/tmp/censor_bench_strace", "r");
  if (f == nullptr) return "strace failed";
  char line[512];
  long writes = 0;
  long reads = 0;
  long total = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall": the name is
    // the last field, the calls the fourth.
    char* fields[8];
    int n = 0;
    for (char* t = std::strtok(line, " \t\n"); t != nullptr && n < 8;
         t = std::strtok(nullptr, " \t\n")) {
      fields[n++] = t;
    }
    if (n < 5 || std::strchr("0123456789", fields[0][0]) == nullptr) continue;
    const long calls = std::atol(fields[3]);
    const char* name = fields[n - 1];
    if (std::strcmp(name, "total") == 0) continue;
    if (std::strcmp(name, "write") == 0) writes = calls;
    if (std::strcmp(name, "read") == 0) reads = calls;
    total += calls;
  }
  std::fclose(f);
  char out[160];
  std::snprintf(out, sizeof out, "%zu groups: %ld writes, %ld reads, %ld other calls", groups,
                writes, reads, total - writes - reads);
  return out;
}

// Streams one line of `bytes` letters and spaces with nothing pending
// through a pipe into censor; returns its peak resident size in KiB.
long streamLongLine(const Options& o, std::size_t bytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    std::mt19937_64 r(3);
    const std::string block = randomLetters(r, 1 << 20);
    const std::string head = "1\nxylophones\n";
    if (write(fds[1], head.data(), head.size()) < 0) _exit(1);
    for (std::size_t done = 0; done < bytes; done += block.size()) {
      for (std::size_t off = 0; off < block.size();) {
        ssize_t n = write(fds[1], block.data() + off, block.size() - off);
        if (n <= 0) _exit(1);
        off += static_cast<std::size_t>(n);
      }
    }
    if (write(fds[1], "\n", 1) < 0) _exit(1);
    _exit(0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    dup2(fds[0], 0);
    int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    execl(o.censor.c_str(), o.censor.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  close(fds[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  waitpid(writer, nullptr, 0);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--data" && i + 1 < argc) {
      o.data = argv[++i];
    } else if (a == "--censor" && i + 1 < argc) {
      o.censor = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      o.only = argv[++i];
    } else if (a == "--quick") {
      o.scale = 0.1;
      o.rounds = 3;
    } else {
      std::fprintf(stderr,
                   "usage: censor_bench [--rounds N] [--data DIR] [--censor PATH] [--only "
                   "WORKLOAD] [--quick]\n");
      return 2;
    }
  }
  mkdir(o.data.c_str(), 0755);
  const auto full = static_cast<std::size_t>(100e6 * o.scale);

  std::printf("%-12s %9s %9s %9s %7s %9s %10s %8s\n", "workload", "MB", "censor s", "cat s",
              "ratio", "MB/s", "RSS MiB", "x2 time");
  for (const Workload& w : kWorkloads) {
    if (!o.only.empty() && o.only != w.name) continue;
    double times[2] = {0, 0};
    for (int half = 1; half >= 0; --half) {
      const std::size_t bytes = half == 1 ? full / 2 : full;
      const std::string path =
          o.data + "/" + w.name + "-" + std::to_string(bytes / 1000000) + "MB.txt";
      struct stat st {};
      if (stat(path.c_str(), &st) != 0) {
        // Generated in a child of its own, so that the memory it takes is
        // not counted in the resident size of the runs forked later.
        pid_t pid = fork();
        if (pid == 0) {
          w.make(path, bytes);
          _exit(0);
        }
        waitpid(pid, nullptr, 0);
      }
      stat(path.c_str(), &st);
      std::vector<double> censorTimes;
      std::vector<double> catTimes;
      long rss = 0;
      for (int r = 0; r < o.rounds; ++r) {
        Run c = runOnce({o.censor}, path);
        censorTimes.push_back(c.seconds);
        rss = std::max(rss, c.maxRssKiB);
        catTimes.push_back(runOnce({"cat"}, path).seconds);
      }
      const double censorS = median(censorTimes);
      times[half] = censorS;
      if (half == 1) continue;
      const double catS = median(catTimes);
      const double mb = static_cast<double>(st.st_size) / 1e6;
      std::printf("%-12s %9.1f %9.4f %9.4f %7.2f %9.0f %10.1f %8.2f\n", w.name, mb, censorS, catS,
                  censorS / catS, mb / censorS, static_cast<double>(rss) / 1024.0,
                  times[0] / times[1]);
      if (w.make == makeGroups) {
        std::printf("%-12s %s\n", "", syscallsPerGroup(o, path, full / 100).c_str());
      }
    }
  }
  if (o.only.empty() || o.only == "stream") {
    const std::size_t bytes = o.scale < 1.0 ? std::size_t{200} << 20 : std::size_t{2} << 30;
    std::printf("%-12s %zu MiB line through a pipe, nothing pending: peak RSS %.1f MiB\n", "stream",
                bytes >> 20, static_cast<double>(streamLongLine(o, bytes)) / 1024.0);
  }
  for (const Workload& w : kWorkloads) std::printf("  %-12s %s\n", w.name, w.what);
  std::printf("  x2 time: time at full size over time at half size (linear: at most 2.4)\n");
  return 0;
}

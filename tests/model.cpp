#include "model.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kEnd = -1;

// Where the model's bytes come from and go to: an input held in memory and
// an output collected in a string.
struct StringBytes {
  const std::string& input;
  std::size_t pos = 0;
  std::string out;

  int get() { return pos < input.size() ? static_cast<unsigned char>(input[pos++]) : kEnd; }
  // Held in memory, the input never grows: once it is used up it has ended.
  bool ended() const { return pos >= input.size(); }
  void put(int c) { out += static_cast<char>(c); }
  void flush() {}
};

// Standard input and output through stdio's buffers, without the per-call
// locking (the program has one thread): a byte costs a few instructions, as
// in the plainest filter one could write. A file or a pipe that has ended
// stays ended, like a string that is used up.
struct StdioBytes {
  static int get() {
    const int c = getchar_unlocked();
    return c == EOF ? kEnd : c;
  }
  static bool ended() { return feof_unlocked(stdin) != 0 || ferror_unlocked(stdin) != 0; }
  static void put(int c) { putchar_unlocked(c); }
  static void flush() { std::fflush(stdout); }
};

template <typename Bytes>
struct Model {
  explicit Model(Bytes& bytes) : io(bytes) {}

  Bytes& io;
  std::vector<int> givenBack;
  bool countEnded = false;
  std::string pattern;
  std::size_t lastFirst = 0;
  // The held-back segments of the current line; its memory serves every line.
  std::vector<std::uint32_t> stack;

  int next() {
    if (!givenBack.empty()) {
      int c = givenBack.back();
      givenBack.pop_back();
      return c;
    }
    return io.get();
  }

  // Nothing was given back and the input has ended: every further line of
  // the group is empty.
  bool exhausted() const { return givenBack.empty() && io.ended(); }

  bool readCount(std::int64_t& value) {
    if (countEnded) return false;
    io.flush();
    int c = next();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = next();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = next();
    }
    if (c == kEnd) countEnded = true;
    if (c < '0' || c > '9') return false;
    std::string digits;
    while (c >= '0' && c <= '9') {
      digits += static_cast<char>(c);
      c = next();
    }
    if (c == kEnd) {
      countEnded = true;
    } else {
      givenBack.push_back(c);
    }
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    if (digits.size() > 10) return false;
    value = std::stoll(digits) * (negative ? -1 : 1);
    return value >= INT32_MIN && value <= INT32_MAX;
  }

  void readPattern() {
    pattern.clear();
    lastFirst = 0;
    for (int c = next(); c != '\n' && c != 0 && c != kEnd; c = next()) {
      if (!pattern.empty() && static_cast<char>(c) == pattern[0]) lastFirst = pattern.size();
      pattern += static_cast<char>(c);
    }
  }

  // Entries are 32 bits wide whatever the pattern: the model stays plain,
  // and does not narrow them to the pattern's length as the filter does.
  void release(std::size_t& match) {
    for (std::uint32_t last : stack) {
      for (std::size_t i = 0; i <= last; ++i) io.put(static_cast<unsigned char>(pattern[i]));
    }
    stack.clear();
    match = 0;
  }

  void line() {
    stack.clear();
    std::size_t match = 0;
    // The pattern in locals: every byte written could otherwise be taken to
    // change it.
    const auto* const pat = reinterpret_cast<const unsigned char*>(pattern.data());
    const std::size_t length = pattern.size();
    const auto matches = [pat, length](int c, std::size_t index) {
      return index < length && c == pat[index];
    };
    for (;;) {
      int c = next();
      if (c == 0) break;
      if (matches(c, match)) {
        if (stack.empty()) stack.push_back(0);
        stack.back() = static_cast<std::uint32_t>(match);
        ++match;
        if (match == length) {
          stack.pop_back();
          match = stack.empty() ? 0 : stack.back() + 1;
        }
      } else if (matches(c, 0)) {
        stack.push_back(0);
        match = 1;
      } else if (lastFirst >= 1 && !stack.empty() && match > lastFirst) {
        if (c != kEnd) givenBack.push_back(c);
        for (std::size_t i = match; i-- > lastFirst;) {
          givenBack.push_back(static_cast<unsigned char>(pattern[i]));
        }
        stack.back() = static_cast<std::uint32_t>(lastFirst - 1);
        release(match);
      } else {
        if (!stack.empty()) release(match);
        if (c == kEnd) return;
        io.put(c);
        if (c == '\n') return;
      }
    }
    release(match);
  }
};

template <typename Bytes>
void run(Bytes& bytes) {
  Model<Bytes> m(bytes);
  std::int64_t count = 0;
  while (m.readCount(count)) {
    if (!m.countEnded && m.next() == kEnd) m.countEnded = true;
    m.readPattern();
    for (; count >= 1 && !m.exhausted(); --count) m.line();
  }
  bytes.flush();
}

}  // namespace

std::string modelFilter(const std::string& input) {
  StringBytes bytes{input, 0, {}};
  run(bytes);
  return bytes.out;
}

int modelFilterStdio() {
  StdioBytes bytes;
  run(bytes);
  return 0;
}

#include "model.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kEnd = -1;

struct Model {
  explicit Model(const std::string& bytes) : input(bytes) {}

  const std::string& input;
  std::size_t pos = 0;
  std::vector<int> givenBack;
  bool countEnded = false;
  std::string out;
  std::string pattern;
  std::size_t lastFirst = 0;

  int next() {
    if (!givenBack.empty()) {
      int c = givenBack.back();
      givenBack.pop_back();
      return c;
    }
    if (pos < input.size()) return static_cast<unsigned char>(input[pos++]);
    return kEnd;
  }

  bool readCount(std::int64_t& value) {
    if (countEnded) return false;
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

  void release(std::vector<std::size_t>& stack, std::size_t& match) {
    for (std::size_t last : stack) out += pattern.substr(0, last + 1);
    stack.clear();
    match = 0;
  }

  bool matches(int c, std::size_t index) const {
    return index < pattern.size() && c == static_cast<unsigned char>(pattern[index]);
  }

  void line() {
    std::vector<std::size_t> stack;
    std::size_t match = 0;
    for (;;) {
      int c = next();
      if (c == 0) break;
      if (matches(c, match)) {
        if (stack.empty()) stack.push_back(0);
        stack.back() = match;
        ++match;
        if (match == pattern.size()) {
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
        stack.back() = lastFirst - 1;
        release(stack, match);
      } else {
        release(stack, match);
        if (c == kEnd) return;
        out += static_cast<char>(c);
        if (c == '\n') return;
      }
    }
    release(stack, match);
  }
};

}  // namespace

std::string modelFilter(const std::string& input) {
  Model m(input);
  std::int64_t count = 0;
  while (m.readCount(count)) {
    if (!m.countEnded && m.next() == kEnd) m.countEnded = true;
    m.readPattern();
    // Held in memory, the input never grows: once it is used up and nothing
    // was given back, every remaining line is empty.
    for (; count >= 1 && (m.pos < input.size() || !m.givenBack.empty()); --count) m.line();
  }
  return m.out;
}

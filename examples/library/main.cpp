// Censors text held in memory with the censor library: one pattern's lines
// pushed in pieces, then the group format that the censor command reads,
// taken from standard input and pushed five bytes at a time. The second part
// writes what `censor < input` writes.
#include <censor/censor.h>

#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

int main() {
  // A piece may end inside an occurrence: "xab" holds "ab" back until the
  // next piece shows that it becomes "abc".
  std::string out;
  censor::LineCensor lines("abc", out);
  lines.feed("xab");
  lines.feed("cy\naabcbc\n");
  lines.finish();
  std::cout << out;  // "xy\n\n"

  // The group format, its output handed to a callback as it is decided.
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  censor::GroupCensor groups([](std::string_view bytes) { std::cout << bytes; });
  for (std::size_t at = 0; at < input.size() && !groups.ended(); at += 5) {
    groups.feed(std::string_view(input).substr(at, 5));
  }
  groups.finish();
  return std::cout.flush() ? 0 : 1;
}

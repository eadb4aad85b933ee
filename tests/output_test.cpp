// The output sink that collects: whatever is appended, in whatever pieces,
// stays in its buffer in order, which grows to hold it; nothing is handed
// over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "io/output_sink.h"

using namespace censor;

namespace {

std::string collected(const OutputSink& out) {
  return {reinterpret_cast<const char*>(out.buffer.data()), out.used};
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

TEST(Collector, GrowsToHoldEveryWayOfAppending) {
  // Far more than the room made at first, by every kind of append.
  const std::string span(100000, 's');
  std::string padded(kPaddedCopyBytes + 10, 'p');
  padded += std::string(kPaddedCopyBytes, '\0');  // what a padded copy may read beyond
  OutputSink out = openCollector({}, 4);
  std::string want;
  for (int round = 0; round < 3; ++round) {
    append(out, bytesOf("abc"), 3);
    want += "abc";
    for (int i = 0; i < 200; ++i) write(out, static_cast<unsigned char>('0' + i % 10));
    for (int i = 0; i < 200; ++i) want += static_cast<char>('0' + i % 10);
    appendPadded(out, bytesOf(padded), 5);
    want += padded.substr(0, 5);
    appendPadded(out, bytesOf(padded), kPaddedCopyBytes + 10);
    want += padded.substr(0, kPaddedCopyBytes + 10);
    writePrefixRepeated(out, bytesOf("xyz"), 2, 30000);
    for (int i = 0; i < 30000; ++i) want += "xy";
    writePrefixRepeated(out, bytesOf(span), 200, 3);
    for (int i = 0; i < 3; ++i) want += span.substr(0, 200);
    append(out, bytesOf(span), span.size());
    want += span;
    flush(out);  // makes room; hands nothing over
  }
  EXPECT_TRUE(collected(out) == want)
      << out.used << " bytes collected, " << want.size() << " wanted";
  EXPECT_LT(out.used, out.buffer.size());
}

TEST(Collector, TakesOverTheBufferItIsGiven) {
  std::vector<unsigned char> buffer(1000, 'x');
  const unsigned char* const storage = buffer.data();
  OutputSink out = openCollector(std::move(buffer), 100);
  EXPECT_EQ(out.buffer.data(), storage);  // room enough: no new memory
  EXPECT_EQ(out.used, 0U);
  append(out, bytesOf("ab"), 2);
  EXPECT_EQ(collected(out), "ab");
}

// libFuzzer target: the whole filter, run over a pair of pipes on the fuzzed
// bytes as standard input, must write exactly what the byte-at-a-time model
// of its rules writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"
#include "pipe_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Feeding in small pieces as well as whole moves the buffer boundaries.
  const std::size_t chunk = size % 3 == 0 ? 0 : 1 + size % 7;
  const std::string got = filterOverPipes(input, chunk);
  const std::string want = modelFilter(input);
  if (got != want) {
    std::fprintf(stderr, "output differs from the model: %zu bytes written, %zu expected\n",
                 got.size(), want.size());
    std::abort();
  }
  return 0;
}

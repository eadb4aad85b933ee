// libFuzzer target: the whole filter, run in this process on an input as
// standard input, must write exactly what the byte-at-a-time model of its
// rules writes.
//
// A fuzzed input is taken as it is, unless its first byte has the top bit
// set: then the rest describes a larger input, pieces repeated up to
// millions of times. Small descriptions so reach what only large inputs do:
// read boundaries, bytes given back beyond the buffer's headroom, a stack
// of a million segments moving to mapped memory, patterns of thousands of
// bytes.
//
// Two targets are built from this file. fuzz_censor caps an expansion at
// 64 KiB, so that no input takes more than a few milliseconds and the
// fuzzer tries hundreds a second; fuzz_censor_large (and the replay of the
// corpus among the tests) lets one grow to 4 MiB, where the mapped stacks
// and the patterns past 65,536 bytes are, at up to a few tenths of a
// second an input. Both run the filter in this thread, with the input
// waiting in a pipe in pieces, except an input of over a megabyte, which a
// thread feeds; then they run the parallel pipeline over it as a file, in
// chunks of a size the input picks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model.h"
#include "pipe_run.h"

namespace {

#if defined(CENSOR_FUZZ_LARGE)
constexpr std::size_t kMaxExpanded = std::size_t{4} << 20;
#else
constexpr std::size_t kMaxExpanded = std::size_t{64} << 10;
#endif

// How far (1 + r) is shifted for each value of a header's high four bits:
// most values repeat a piece at most a few thousand times and only the last
// few up to millions, so that not every input a mutation makes is megabytes
// long.
constexpr unsigned kRepeatShift[16] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16};

// After the first byte, pieces, each a header byte and a literal: the low
// four bits of the header are the literal's length less one; the high four
// bits e say how often it is repeated: once for e = 0, otherwise
// (1 + r) << kRepeatShift[e] times, with r the byte after the header. At
// most kMaxExpanded bytes come out.
std::string expand(const std::uint8_t* data, std::size_t size) {
  std::string input;
  std::size_t at = 1;
  while (at < size && input.size() < kMaxExpanded) {
    const unsigned header = data[at++];
    std::size_t times = 1;
    if (header >> 4 != 0) {
      if (at == size) break;
      times = (std::size_t{data[at++]} + 1) << kRepeatShift[header >> 4];
    }
    std::size_t length = (header & 0x0fu) + 1;
    if (length > size - at) length = size - at;
    const std::string_view literal(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // The repetitions, cut where the input reaches its most, each copy
    // made of the copies before it.
    const std::size_t start = input.size();
    const std::size_t total = std::min(times * length, kMaxExpanded - start);
    input.reserve(start + total);
    input.append(literal.substr(0, total));
    while (input.size() - start < total) {
      const std::size_t done = input.size() - start;
      input.append(input, start, std::min(done, total - done));
    }
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool described = size > 0 && data[0] >= 0x80;
  const std::string input =
      described ? expand(data, size) : std::string(reinterpret_cast<const char*>(data), size);
  // Feeding in pieces as well as whole moves the read boundaries: small
  // pieces for small inputs, pieces of odd sizes for large ones.
  std::size_t chunk = size % 3 == 0 ? 0 : 1 + size % 7;
  if (described) {
    constexpr std::size_t kPieces[] = {0, 509, 4093, 65521};
    chunk = kPieces[data[0] & 3u];
  }
  const std::string want = modelFilter(input);
  const std::string got = filterInPieces(input, chunk);
  if (got != want) {
    std::fprintf(stderr, "output differs from the model: %zu bytes written, %zu expected\n",
                 got.size(), want.size());
    std::abort();
  }
  // The same input as a file through the parallel pipeline, cut into
  // chunks and read in blocks of sizes the input picks, from one byte up,
  // so that chunk, block and range edges fall everywhere; a large input in
  // a few thousand chunks at most, each a hand-over between threads.
  constexpr std::size_t kMostChunks = 2048;
  std::uint64_t h = 14695981039346656037U;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211U;
  censor::PipelineShape shape;
  shape.chunkBytes = std::max<std::size_t>(1 + h % 700, input.size() / kMostChunks);
  shape.grownChunkBytes = shape.chunkBytes * (h >> 10 & 3);
  shape.readBytes = 1 + (h >> 12) % 1500;
  shape.workers = static_cast<unsigned>(h >> 23 & 3);  // 0: the splitter censors every chunk
  shape.chunksInFlight = 1 + (h >> 25 & 7);
  shape.guessLines = (h >> 28 & 1) != 0 ? 0 : static_cast<std::int32_t>(1 + (h >> 29 & 63));
  shape.guessChunks = h >> 35 & 3;
  shape.cutWindow = (h >> 37 & 1) != 0 ? 0 : 16 + (h >> 38) % 400;
  const std::string piped = filterThroughPipeline(input, shape);
  if (piped != want) {
    std::fprintf(stderr,
                 "the pipeline's output differs from the model: %zu bytes written, %zu expected "
                 "(chunks of %zu bytes, reads of %zu)\n",
                 piped.size(), want.size(), shape.chunkBytes, shape.readBytes);
    std::abort();
  }
  return 0;
}

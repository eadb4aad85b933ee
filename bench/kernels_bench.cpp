// Micro-benchmarks of the scan kernels and of the line censor's stop loop,
// in bytes a second and nanoseconds a stop, on every kernel this processor
// runs, over text that stays in the cache: a change to a kernel shows here
// in nanoseconds before it shows in a whole process.
//   censor_kernels_bench [--benchmark_filter=REGEX] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "censor/fast_paths.h"
#include "censor/line_censor.h"
#include "censor/pattern.h"
#include "censor/rules.h"
#include "censor/scan/scan.h"
#include "io/input_source.h"
#include "io/output_sink.h"
#include "workloads.h"

namespace {

using namespace censor;

// A workload's text without its count and pattern lines, about `bytes`
// long, with room after it for the scans' over-reads.
struct Text {
  std::vector<unsigned char> bytes;
  std::size_t size = 0;
  std::string pattern;
};

Text textOf(const char* workload, std::size_t bytes) {
  char* data = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&data, &length);
  findWorkload(workload)->make(out, bytes);
  std::fclose(out);
  const std::string all(data, length);
  std::free(data);
  const std::size_t patternAt = all.find('\n') + 1;
  const std::size_t textAt = all.find('\n', patternAt) + 1;
  Text t;
  t.pattern = all.substr(patternAt, textAt - 1 - patternAt);
  t.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(textAt), all.end());
  t.size = t.bytes.size();
  t.bytes.resize(t.size + 128);
  return t;
}

const Text& english() {
  static const Text text = textOf("english", std::size_t{1} << 20);
  return text;
}

Pattern patternFor(const Text& t, Kernel kernel) {
  return makePattern(std::vector<unsigned char>(t.pattern.begin(), t.pattern.end()), kernel);
}

// Bytes a second, and the time each of `count` things found in a pass
// takes (`what`: stops, stops of another kind than an occurrence, line ends, lines).
void perByte(benchmark::State& state, std::size_t bytes, const char* what, std::size_t count) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters[what] = static_cast<double>(count);
  state.counters[std::string("ns/") + what] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The kernel a benchmark runs with, its argument; false (the benchmark
// skipped) where this processor does not run it.
bool kernelOf(benchmark::State& state, Kernel& kernel) {
  kernel = static_cast<Kernel>(state.range(0));
  state.SetLabel(kernelName(kernel));
  if (kernelRuns(kernel)) return true;
  state.SkipWithError("this processor does not run the kernel");
  return false;
}

// Runs `pass` over the English text with the pattern's scanner for the
// benchmark's kernel, a pass an iteration; it returns how many `what` it
// found.
template <class Pass>
void overEnglish(benchmark::State& state, const char* what, Pass pass) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  const Text& t = english();
  const Pattern p = patternFor(t, kernel);
  std::size_t found = 0;
  while (state.KeepRunning()) {
    found = pass(p.scanner, t.bytes.data(), t.size);
    benchmark::DoNotOptimize(found);
  }
  perByte(state, t.size, what, found);
}

// The stop mask of every block in turn.
void stopMasks(benchmark::State& state) {
  overEnglish(state, "stops", [](const Scanner& s, const unsigned char* bytes, std::size_t size) {
    std::size_t stops = 0;
    for (std::size_t at = 0; at + 66 <= size; at += 64) {
      stops += static_cast<std::size_t>(__builtin_popcountll(stopMask64(s, bytes, at)));
    }
    return stops;
  });
}

// The text copied without its occurrences of the pattern, from stop to
// stop of another kind, as a walk over prose goes.
void skips(benchmark::State& state) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  const Text& t = english();
  const Pattern p = patternFor(t, kernel);
  const auto length = static_cast<std::size_t>(p.length);
  std::vector<unsigned char> out(t.size + kSkipSlack);
  std::size_t others = 0;
  while (state.KeepRunning()) {
    others = 0;
    for (std::size_t at = 0;;) {
      const Skipped k = skipOccurrences(p.scanner, p.bytes.data(), length, t.bytes.data(), at,
                                        t.size, SIZE_MAX, out.data(), out.size());
      benchmark::DoNotOptimize(k.written);
      if (k.end != Skipped::End::stop) break;
      ++others;
      at = k.at + 1;
    }
  }
  perByte(state, t.size, "others", others);
}

// Every stop in turn, found from the one before.
void stopsInTurn(benchmark::State& state) {
  overEnglish(state, "stops", [](const Scanner& s, const unsigned char* bytes, std::size_t size) {
    std::size_t stops = 0;
    for (std::size_t at = findStop(s, bytes, 0, size); at < size;
         at = findStop(s, bytes, at + 1, size)) {
      ++stops;
    }
    return stops;
  });
}

// The line ends of the whole text, counted.
void lineEnds(benchmark::State& state) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  const Text& t = english();
  std::size_t count = 0;
  while (state.KeepRunning()) {
    count = countLineEnds(kernel, t.bytes.data(), 0, t.size, SIZE_MAX).count;
    benchmark::DoNotOptimize(count);
  }
  perByte(state, t.size, "ends", count);
}

// The English text without the one byte of its pattern (the `english-e`
// workload), compacted a pass at a time as a one-byte pattern's lines are.
void compacts(benchmark::State& state) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  static const Text t = textOf("english-e", std::size_t{1} << 20);
  const Pattern p = patternFor(t, kernel);
  std::vector<unsigned char> out(t.size + 64);
  std::size_t ends = 0;
  while (state.KeepRunning()) {
    const Compacted c =
        compactBytes(p.scanner, t.bytes.data(), 0, t.size, p.firstByte, SIZE_MAX, out.data());
    benchmark::DoNotOptimize(c.written);
    ends = c.lineEnds;
  }
  perByte(state, t.size, "ends", ends);
}

// The line censor over the whole text: the stop loop, its fast paths and
// the output, as one group of all its lines.
void censorText(benchmark::State& state, const Text& t) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  Pattern p = patternFor(t, kernel);
  InputSource in = openInput();
  in.buffer = t.bytes;
  LineCensorState lines;
  std::vector<unsigned char> kept;
  std::size_t count = 0;
  while (state.KeepRunning()) {
    OutputSink out = openCollector(std::move(kept), t.size + 64);
    readFromBuffer(in, 0, t.size);
    reportEnd(in, true);
    startLines(lines, p);
    std::int32_t ended = 0;
    while (!inputExhausted(in)) ended += censorLines(in, out, p, lines, INT32_MAX);
    benchmark::DoNotOptimize(ended);
    count = static_cast<std::size_t>(ended);
    kept = std::move(out.buffer);
  }
  perByte(state, t.size, "lines", count);
}

void censorEnglish(benchmark::State& state) {
  censorText(state, english());
}

void censorRandomShape(benchmark::State& state) {
  static const Text text = textOf("rand-9", std::size_t{1} << 20);
  censorText(state, text);
}

// The tight loop of the rules alone, by branches or through its table of
// next match positions (the argument: 0 or 1), over text that keeps it
// busy: random short lines of two letters, whose branches a processor
// cannot foretell, and lines of `aab`, whose branches it can. The bytes it
// leaves to the rules go through `step`.
void denseLoop(benchmark::State& state, const Text& t) {
  const bool byTable = state.range(0) == 1;
  state.SetLabel(byTable ? "table" : "branches");
  Pattern p = patternFor(t, bestKernel());
  if (byTable) makeNextMatch(p);
  InputSource in = openInput();
  in.buffer = t.bytes;
  CensorState<std::uint8_t> st;
  std::vector<unsigned char> kept;
  while (state.KeepRunning()) {
    OutputSink out = openCollector(std::move(kept), t.size + 64);
    readFromBuffer(in, 0, t.size);
    while (bufferedCount(in) > 0) {
      const std::size_t taken =
          byTable ? denseRun<true>(in, out, p, st, SIZE_MAX) : denseRun(in, out, p, st, SIZE_MAX);
      if (taken == 0) {
        step(next(in), in, out, p, st);
      }
    }
    benchmark::DoNotOptimize(out.used);
    kept = std::move(out.buffer);
  }
  perByte(state, t.size, "bytes", t.size);
}

void denseRandomShape(benchmark::State& state) {
  static const Text text = textOf("rand-9", std::size_t{1} << 20);
  denseLoop(state, text);
}

void denseHeldLines(benchmark::State& state) {
  static const Text text = textOf("aab-lines", std::size_t{1} << 20);
  denseLoop(state, text);
}

// A new pattern for every group: each setPattern makes one of two short
// patterns from the other, its scanner included.
void patternSetups(benchmark::State& state) {
  Kernel kernel{};
  if (!kernelOf(state, kernel)) return;
  const unsigned char patterns[2][4] = {{'c', 'b', 'c'}, {'b', 'a', 'b', 'x'}};
  const std::size_t lengths[2] = {3, 4};
  Pattern p;
  std::size_t turn = 0;
  while (state.KeepRunning()) {
    setPattern(p, patterns[turn], lengths[turn], kernel);
    benchmark::DoNotOptimize(p.scanner);
    turn ^= 1;
  }
  state.counters["ns/pattern"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each with every kernel: 0 portable, 1 SSE2, 2 AVX2, 3 AVX-512.
constexpr int kWidest = static_cast<int>(Kernel::avx512);
BENCHMARK(stopMasks)->Name("stopMask64/english")->DenseRange(0, kWidest);
BENCHMARK(skips)->Name("skipOccurrences/english")->DenseRange(0, kWidest);
BENCHMARK(stopsInTurn)->Name("findStop/english")->DenseRange(0, kWidest);
BENCHMARK(lineEnds)->Name("countLineEnds/english")->DenseRange(0, kWidest);
BENCHMARK(compacts)->Name("compactBytes/english-e")->DenseRange(0, kWidest);
BENCHMARK(censorEnglish)->Name("censorLines/english")->DenseRange(0, kWidest);
BENCHMARK(censorRandomShape)->Name("censorLines/rand-9")->DenseRange(0, kWidest);
BENCHMARK(patternSetups)->Name("setPattern/alternating")->DenseRange(0, kWidest);
BENCHMARK(denseRandomShape)->Name("denseRun/rand-9")->DenseRange(0, 1);
BENCHMARK(denseHeldLines)->Name("denseRun/aab-lines")->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();

// The ordered pipeline over a regular file: a splitter (the caller's
// thread) and workers, which take turns at writing the chunks in order,
// around the same count reader, pattern reader and line censor as the
// sequential path.
#include "parallel/pipeline.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <censor/error.h>

#include "censor/line_censor.h"
#include "censor/pattern.h"
#include "driver.h"
#include "io/count_reader.h"
#include "io/descriptors.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

namespace {

// Room in front of a chunk's text for bytes given back by the first line
// (further given-back bytes go to the input's store), and after it for the
// scans' over-reads.
constexpr std::size_t kChunkHeadroom = 64;
// A chunk holds at most this many ranges, so that a file of tiny groups
// does not make chunks of megabytes of bookkeeping.
constexpr std::size_t kMaxRanges = 16384;
// The most workers: on fifteen CPUs ten censored prose 17% faster than
// seven and thirteen no faster than ten, while small groups, which the
// splitter bounds, ran as fast with seven.
constexpr unsigned kMostWorkers = 10;

// Some lines of one group inside a chunk: the whole lines of
// text[textAt, textEnd) with the pattern patterns[patternAt, +patternLength),
// and after them, when `tail` says so, the start of a line that has no end
// in the chunk: the last line of the input, or the line in progress when
// the run failed, of which only what is decided is written. Or, when
// `wholeGroups`, whole groups, heads and all, that fill text[textAt,
// textEnd), which the worker reads as the group loop does.
struct Range {
  std::size_t patternAt = 0;
  std::uint32_t patternLength = 0;  // at most kMaxPatternLength
  std::uint32_t textAt = 0;         // a chunk holds less than 4 GiB of text
  std::uint32_t textEnd = 0;
  std::int32_t lines = 0;  // -1 in a guessed chunk, until its worker has counted them
  enum class Tail : unsigned char { none, lastLine, cut } tail = Tail::none;
  bool wholeGroups = false;
};

// A chunk and its slot: a stretch of the file, from fileAt, which its worker
// reads into a text buffer of its own (count and pattern lines included;
// the ranges say what is censored), the patterns, and the output.
struct Chunk {
  std::uint64_t fileAt = 0;
  std::size_t used = kChunkHeadroom;  // text[kChunkHeadroom, used) holds the stretch
  std::vector<unsigned char> patterns;
  std::vector<Range> ranges;
  std::vector<unsigned char> output;  // output[0, outputBytes) once censored
  std::size_t outputBytes = 0;
  std::exception_ptr failure;  // a worker's: the output is what it had decided
  // A guessed chunk (guessLines) holds one range of a group's lines, cut
  // without counting them; the first of a run of them carries how many
  // lines the group has left, the others -1.
  bool guessed = false;
  std::int32_t guessFrom = -1;
  // A chunk cut at a guessed group head (cutGuessedGroups) holds one range
  // of whole groups, from the head that the chunk before it ended at.
  bool guessedCut = false;
  enum class Stage : unsigned char { free, filling, ready, censored };
  std::atomic<Stage> stage{Stage::free};
};

// One kind of change that threads wait for, counted. A waiter first
// watches the count for a moment and only then sleeps: waking a sleeping
// thread can cost the waker tens of microseconds (on virtual CPUs that halt
// when idle), a good part of what splitting a chunk takes, and a thread
// that watches needs no waking.
struct Events {
  std::atomic<std::uint64_t> count{0};
  std::atomic<unsigned> watching{0};
};

// Long enough to see a hand-over that comes while threads keep pace; short
// enough that a thread with nothing to do leaves its CPU to those that
// have. On prose the splitter waits most of the time: when it and a
// writer thread watched for 200 microseconds they kept two CPUs busy, and
// on eight CPUs a seventh worker was no faster; with 20, seven were 8%
// faster than six, and four CPUs 9% faster.
constexpr auto kWatchTime = std::chrono::microseconds(20);
// A worker watches for the next chunk longer. On small groups the splitter
// is the slowest thread and the workers wait for it most of the time:
// watching for 20 microseconds they slept between chunks, and waking them
// cost the splitter 6 to 30 microseconds a chunk, a fifth of its time
// (10^6 groups on eight CPUs: 0.6 to 3.2 ms of its 8 to 10 in wakes; 300
// microseconds of watching left 0.01 to 0.12 ms, and the median run ended
// 0.6 ms sooner, of 11.7). The watch
// keeps busy only the worker's own CPU: the pipeline has no more threads
// than CPUs.
constexpr auto kWorkerWatchTime = std::chrono::microseconds(300);

void signal(Events& events, bool all = false) {
  events.count.fetch_add(1);
  if (events.watching.load() > 0 && !all) return;
  if (all) {
    events.count.notify_all();
  } else {
    events.count.notify_one();
  }
}

// One turn of watching a count: lets a sibling hardware thread run.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Returns once ready() holds; it is asked again after every change.
template <class Ready>
void await(Events& events, Ready ready, std::chrono::microseconds watch = kWatchTime) {
  for (;;) {
    const std::uint64_t seen = events.count.load();
    if (ready()) return;
    events.watching.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + watch;
    while (events.count.load() == seen && std::chrono::steady_clock::now() < until) relax();
    events.watching.fetch_sub(1);
    if (events.count.load() == seen) events.count.wait(seen);
  }
}

// What the threads share. Chunk n lives in slot n % slots; its stage says
// whose it is: the splitter's (free, filling), the workers' (ready), the
// writer's (censored): the worker whose turn it is to write.
struct Shared {
  std::unique_ptr<Chunk[]> chunks;  // NOLINT(modernize-avoid-c-arrays): atomics do not move
  std::size_t slots = 0;
  std::atomic<std::uint64_t> submitted{0};
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> written{0};
  std::atomic<bool> inputDone{false};  // no chunk is submitted any more
  std::atomic<bool> stopping{false};   // a write or a chunk failed: nothing more is written
  Events work;                         // workers: a chunk submitted, or the end
  std::atomic<bool> writing{false};    // a worker is writing chunks
  Events freed;                        // the splitter: a chunk written, or a stop
  std::mutex failureLock;
  std::exception_ptr failure;
  int input = -1;  // the file, which workers read at their chunks' offsets
  // The writer's reckoning of a run of guessed chunks: the group's lines left
  // after those written; once the group ended in one (guessOver), where the
  // splitter goes on, and whether at a count (the group ended with that
  // chunk) or counting the group's lines left from that chunk's start.
  std::atomic<std::int32_t> guessLeft{0};
  std::atomic<bool> guessOver{false};
  std::atomic<bool> guessEndedExactly{false};
  std::atomic<std::uint64_t> guessResumeAt{0};
  OutputSink out;  // the writer's; the splitter's while the pipeline is drained
};

Chunk& slot(const Shared& shared, std::uint64_t number) {
  return shared.chunks[number % shared.slots];
}

// Thrown in the splitter when the pipeline stops under it.
struct Stopped {};

// What a worker finds in the file is not what the splitter read there: the
// file was written to while it was censored.
Error inputChanged() {
  return {"read error: file changed while being read", 0};
}

// ---- workers

// A worker reads a chunk's text into its input's own buffer, which stays
// in its CPU's cache from chunk to chunk, and censors it into the chunk's
// output buffer, which stands in for its output's own meanwhile.
struct Worker {
  Pattern pattern;
  OutputSink out;
  InputSource in;
  LineCensorState lines;
  GroupRun groups;            // for ranges of whole groups
  std::size_t textBytes = 0;  // what the input's buffer is made to hold, once
  Kernel kernel = bestKernel();
};

// A range of whole groups goes through the group loop, as on one thread.
// It ends where the splitter found the last group's lines end, with no
// count begun after it, unless the file changed after the splitter read it.
void censorGroups(Worker& w, const Range& range) {
  GroupRun& run = w.groups;
  run.stage = GroupRun::Stage::count;
  run.counts = CountReader{};
  readFromBuffer(w.in, range.textAt, range.textEnd);
  if (runGroups(run, w.in, w.out) || run.stage != GroupRun::Stage::count ||
      run.counts.stage != CountReader::Stage::space || w.in.pos != range.textEnd ||
      !w.in.pushback.empty()) {
    throw inputChanged();
  }
}

void censorRange(Worker& w, const Chunk& chunk, Range& range) {
  if (range.wholeGroups) {
    censorGroups(w, range);
    return;
  }
  setPattern(w.pattern, chunk.patterns.data() + range.patternAt, range.patternLength, w.kernel);
  startLines(w.lines, w.pattern);
  // The input reads the range where it lies, in the chunk's text that
  // censorChunk read into the input's own buffer. A range of
  // whole lines sees the chunk's bytes after it too, as the sequential path
  // sees the next group's: its scans then run at full stride to its last
  // line end instead of slowing down for an end of input just behind it.
  readFromBuffer(w.in, range.textAt,
                 range.tail == Range::Tail::none && range.lines >= 0 ? chunk.used : range.textEnd);
  if (range.lines < 0) {
    // A guessed range: every line in it, counted. It ends just after a
    // line end, unless the file changed after the splitter looked.
    std::int32_t ended = 0;
    while (!awaitsInput(w.in)) ended += censorLines(w.in, w.out, w.pattern, w.lines, INT32_MAX);
    const unsigned char last = w.in.buffer[range.textEnd - 1];
    if (w.in.pos != range.textEnd || (last != '\n' && last != 0)) throw inputChanged();
    range.lines = ended;
    return;
  }
  // The range ends where its lines do, as the splitter counted them, unless
  // the file changed after it read them.
  if (range.lines > 0 && censorLines(w.in, w.out, w.pattern, w.lines, range.lines) != range.lines) {
    throw inputChanged();
  }
  if (range.tail != Range::Tail::none) {
    // The last line of the input ends with it; a line cut short by a
    // failure keeps what it holds back.
    if (range.tail == Range::Tail::lastLine) reportEnd(w.in, true);
    censorLines(w.in, w.out, w.pattern, w.lines, 1);
  }
  if (w.in.pos != range.textEnd || !w.in.pushback.empty()) throw inputChanged();
}

// Reads the chunk's stretch of the file into `text`, the chunk's.
void readChunk(int input, std::vector<unsigned char>& text, const Chunk& chunk) {
  if (text.size() < chunk.used + kOverReadMargin) text.resize(chunk.used + kOverReadMargin);
  const std::size_t n = chunk.used - kChunkHeadroom;
  if (readAt(input, text.data() + kChunkHeadroom, n, chunk.fileAt) < n) {
    throw inputChanged();
  }
}

// Reads the chunk's stretch of the file and censors its ranges into its
// output. The output is never longer than the text, for which the chunk's
// output buffer has room; it grows should it ever be short. After a
// failure, the output is what was decided before it.
void censorChunk(Worker& w, int input, Chunk& chunk) {
  w.out = openCollector(std::move(chunk.output), chunk.used);
  try {
    if (w.in.buffer.capacity() < w.textBytes) w.in.buffer.reserve(w.textBytes);
    readChunk(input, w.in.buffer, chunk);
    for (Range& range : chunk.ranges) censorRange(w, chunk, range);
  } catch (...) {
    chunk.failure = std::current_exception();
  }
  assert(w.out.used <= chunk.used);
  chunk.outputBytes = w.out.used;
  chunk.output = std::move(w.out.buffer);
}

// The next chunk to censor, or nullptr once the run is over.
Chunk* takeWork(Shared& shared) {
  Chunk* chunk = nullptr;
  const auto taken = [&] {
    if (shared.stopping.load()) return true;
    const bool done = shared.inputDone.load();
    std::uint64_t next = shared.taken.load();
    while (next < shared.submitted.load()) {
      if (shared.taken.compare_exchange_weak(next, next + 1)) {
        chunk = &slot(shared, next);
        return true;
      }
    }
    return done;
  };
  await(shared.work, taken, kWorkerWatchTime);
  return shared.stopping.load() ? nullptr : chunk;
}

// ---- the writer

void stop(Shared& shared, std::exception_ptr failure) {
  {
    const std::lock_guard<std::mutex> held(shared.failureLock);
    if (!shared.failure) shared.failure = std::move(failure);
  }
  shared.stopping.store(true);
  signal(shared.work, true);
  signal(shared.freed, true);
}

// Whether a guessed chunk's output is its group's: while the group's lines
// go on past the chunk, or end with it. Where the group ended inside it, it
// and every guessed chunk after it are dropped, and the splitter counts the
// group's lines left from its start. A chunk that failed is dropped so too:
// its failure may lie past the group's end, which counting shows.
bool keepGuessed(Shared& shared, const Chunk& chunk) {
  if (shared.guessOver.load()) return false;
  if (chunk.guessFrom >= 0) shared.guessLeft.store(chunk.guessFrom);
  const std::int32_t left = shared.guessLeft.load();
  const std::int32_t lines = chunk.ranges.front().lines;
  if (!chunk.failure && lines < left) {
    shared.guessLeft.store(left - lines);
    return true;
  }
  const bool exactly = !chunk.failure && lines == left;
  if (exactly) shared.guessLeft.store(0);
  shared.guessEndedExactly.store(exactly);
  shared.guessResumeAt.store(exactly ? chunk.fileAt + (chunk.used - kChunkHeadroom) : chunk.fileAt);
  shared.guessOver.store(true);
  return exactly;
}

// Whether a chunk cut at a guessed group head is written: its groups ended
// at its cut, as its worker found, which fails the chunk where they do not
// (as where the file changed). Where one failed, it and every chunk after
// it are dropped, and the splitter reads on from its start, the head at
// which the chunk before it ended. A chunk that failed otherwise is dropped
// so too: read again, it fails again where the failure is its own.
bool keepCut(Shared& shared, const Chunk& chunk) {
  if (shared.guessOver.load()) return false;
  if (!chunk.failure) return true;
  shared.guessResumeAt.store(chunk.fileAt);
  shared.guessOver.store(true);
  return false;
}

// The next chunk to write, when it is censored; else nullptr.
Chunk* nextCensored(const Shared& shared) {
  const std::uint64_t number = shared.written.load();
  if (number >= shared.submitted.load()) return nullptr;
  Chunk& chunk = slot(shared, number);
  return chunk.stage.load() == Chunk::Stage::censored ? &chunk : nullptr;
}

// Writes the chunks censored in order from the next to write on; false
// once the run stopped.
bool writeCensored(Shared& shared) {
  for (;;) {
    if (shared.stopping.load()) return false;
    Chunk* chunk = nextCensored(shared);
    if (chunk == nullptr) return true;
    const std::uint64_t number = shared.written.load();
    if ((chunk->guessed && !keepGuessed(shared, *chunk)) ||
        (chunk->guessedCut && !keepCut(shared, *chunk))) {
      chunk->stage.store(Chunk::Stage::free);
      shared.written.store(number + 1);
      signal(shared.freed);
      continue;
    }
    try {
      append(shared.out, chunk->output.data(), chunk->outputBytes);
    } catch (...) {
      stop(shared, std::current_exception());
      return false;
    }
    if (chunk->failure) {
      stop(shared, chunk->failure);
      return false;
    }
    chunk->stage.store(Chunk::Stage::free);
    shared.written.store(number + 1);
    signal(shared.freed);
  }
}

// The writer is whichever worker finds the next chunk to write censored:
// it writes that chunk and those after it that are censored too, then
// looks once more after it let go, for a chunk censored meanwhile by a
// worker that found the writer busy.
void writeInTurn(Shared& shared) {
  for (;;) {
    if (shared.writing.exchange(true)) return;
    const bool going = writeCensored(shared);
    shared.writing.store(false);
    if (!going || nextCensored(shared) == nullptr) return;
  }
}

// A worker's text buffer outlives it, in `kept`: it is freed on the
// caller's thread once every worker has ended. Freed by each worker as it
// ends, while the others still run, each freeing held the others up with
// a flush of their address translations (10^6 groups on eight CPUs: 0.1 to
// 0.9 ms a worker, after the last chunk was written).
void work(Shared& shared, std::size_t textBytes, std::vector<unsigned char>& kept) {
  Worker w;
  w.textBytes = textBytes;
  while (Chunk* chunk = takeWork(shared)) {
    censorChunk(w, shared.input, *chunk);
    chunk->stage.store(Chunk::Stage::censored);
    writeInTurn(shared);
  }
  kept = std::move(w.in.buffer);
}

// The workers start when the first chunk is submitted: a line longer than
// a chunk is censored by the splitter itself, and a file that holds
// nothing else needs no thread. Where none runs (a shape of no workers, or
// no thread to be had), the splitter censors each chunk as it submits it,
// with a worker's state of its own.
struct Crew {
  Crew(Shared& to, std::vector<std::jthread>& running,
       std::vector<std::vector<unsigned char>>& buffers, unsigned workers, std::size_t bytes)
      : shared(to), threads(running), texts(buffers), wanted(workers) {
    here.textBytes = bytes;
  }
  Shared& shared;
  std::vector<std::jthread>& threads;
  std::vector<std::vector<unsigned char>>& texts;  // one for each worker wanted
  unsigned wanted;
  bool started = false;
  Worker here;
};

void startCrew(Crew& crew) {
  crew.started = true;
  try {
    crew.threads.reserve(crew.wanted);
    for (unsigned i = 0; i < crew.wanted; ++i) {
      crew.threads.emplace_back([&shared = crew.shared, textBytes = crew.here.textBytes,
                                 &kept = crew.texts[i]] { work(shared, textBytes, kept); });
    }
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): fewer threads do it
    // The threads started take every chunk; with none, the splitter does.
  }
}

// ---- the splitter

// The splitter reads the file a block at a time into a buffer of its own,
// which stays in its cache, and parses it there: the count and pattern
// lines, and the line ends of each group's lines, counted. A chunk is a
// stretch of the file, its ranges placed in it; the worker that takes it
// reads its bytes from the file itself. So the copy out of the file's cache
// is spread over the workers, and the splitter's own reads are cheap.
struct Splitter {
  Splitter(Shared& to, int file, const PipelineShape& layout)
      : shared(to), fd(file), shape(layout) {}
  Shared& shared;
  int fd;
  PipelineShape shape;
  Kernel kernel = bestKernel();
  enum class Stage : unsigned char { count, discard, pattern, lines, ended } stage = Stage::count;
  // The count and pattern readers' input; its buffer holds the block read
  // last, buffer[blockStart, used), which starts at offset blockAt of the
  // file. Bytes before `at` are parsed.
  InputSource heads;
  std::size_t blockStart = 0;
  std::size_t at = 0;
  std::size_t used = 0;
  std::uint64_t blockAt = 0;
  CountReader counts;
  std::vector<unsigned char> patternBytes;
  std::int32_t linesLeft = 0;
  // The chunk being filled, its number and the bytes it may span; in the
  // lines stage, the offset where the open line starts.
  Chunk* chunk = nullptr;
  std::uint64_t number = 0;
  std::size_t capacity = 0;
  std::uint64_t lineStart = 0;
  bool inRange = false;  // the chunk's last range is open
  Crew* crew = nullptr;
  InputSource longLine;  // the sequential path's input, opened when a line needs it
  LineCensorState longLineState;
  std::uint64_t readTo = 0;           // the furthest the file was read in order
  std::vector<unsigned char> window;  // where a guessed chunk's end or head is looked for
  std::uint64_t fileEnd = 0;          // where the file ended when the run began
  std::uint64_t cutsFrom = 0;         // the chunk from which cuts are guessed again
};

// The file offset of the block's byte at `index`.
std::uint64_t offsetOf(const Splitter& s, std::size_t index) {
  return s.blockAt + (index - s.blockStart);
}

// Where a byte at `offset` of the file lies in the chunk's text.
std::uint32_t inChunk(const Splitter& s, std::uint64_t offset) {
  assert(offset >= s.chunk->fileAt && offset - s.chunk->fileAt <= s.capacity);
  return static_cast<std::uint32_t>(kChunkHeadroom + (offset - s.chunk->fileAt));
}

// How far into the block the chunk reaches: parsing stops there until the
// chunk has gone on.
std::size_t chunkLimit(const Splitter& s) {
  const std::uint64_t end = s.chunk->fileAt + s.capacity;
  assert(end >= offsetOf(s, s.at));
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(s.used, s.at + (end - offsetOf(s, s.at))));
}

// Takes the next chunk's slot once the writer has freed it; the chunk
// starts at `from` in the file.
void acquire(Splitter& s, std::uint64_t from) {
  Shared& shared = s.shared;
  Chunk& chunk = slot(shared, s.number);
  await(shared.freed,
        [&] { return shared.stopping.load() || chunk.stage.load() == Chunk::Stage::free; });
  if (shared.stopping.load()) throw Stopped{};
  chunk.stage.store(Chunk::Stage::filling);
  chunk.fileAt = from;
  chunk.used = kChunkHeadroom;
  chunk.patterns.clear();
  chunk.ranges.clear();
  chunk.failure = nullptr;
  chunk.guessed = false;
  chunk.guessFrom = -1;
  chunk.guessedCut = false;
  s.chunk = &chunk;
  s.capacity = s.shape.chunkBytes;
}

// The most a chunk's text takes, headroom included.
std::size_t mostTextBytes(const PipelineShape& shape) {
  return kChunkHeadroom + std::max(shape.chunkBytes, shape.grownChunkBytes);
}

// Makes a slot's output buffer, once, at its full size, before the
// threads start: growing it while the threads run would free memory under
// them, which costs every CPU they run on a flush of its address
// translations, and mapping memory meanwhile holds up the other threads'
// first touches of theirs. The memory a chunk may grow to is reserved, not
// touched: growing then moves nothing. Each worker makes its text buffer
// so, once, as it reads its first chunk. Room for a few ranges is made:
// most chunks hold one or two, and the allocator keeps blocks of that size
// for itself when they are freed, where it returns a large one to the
// system (freeing a slot's room for every range it may hold took a sixth
// of the time the run took after its last write, on 10^6 groups).
void makeSlot(Chunk& chunk, const PipelineShape& shape) {
  constexpr std::size_t kFewRanges = 256;
  const std::size_t most = mostTextBytes(shape);
  chunk.ranges.reserve(kFewRanges);
  chunk.output.reserve(most + kPaddedCopyBytes + 1);
}

// Hands the chunk on with the file's bytes up to `end`.
void submit(Splitter& s, std::uint64_t end) {
  Shared& shared = s.shared;
  Crew& crew = *s.crew;
  if (!crew.started) startCrew(crew);
  s.chunk->used = inChunk(s, end);
  s.chunk->stage.store(Chunk::Stage::ready);
  shared.submitted.fetch_add(1);
  signal(shared.work);
  s.chunk = nullptr;
  ++s.number;
  if (crew.threads.empty()) {
    Chunk& chunk = slot(shared, shared.taken.fetch_add(1));
    censorChunk(crew.here, shared.input, chunk);
    chunk.stage.store(Chunk::Stage::censored);
    writeInTurn(shared);
  }
}

// Waits until everything submitted has been written.
void drain(Splitter& s) {
  Shared& shared = s.shared;
  await(shared.freed,
        [&] { return shared.stopping.load() || shared.written.load() == shared.submitted.load(); });
  if (shared.stopping.load()) throw Stopped{};
}

// Opens a range of the group's lines at `from`.
void openRange(Splitter& s, std::uint64_t from) {
  Chunk& c = *s.chunk;
  Range range;
  range.patternAt = c.patterns.size();
  range.patternLength = static_cast<std::uint32_t>(s.patternBytes.size());
  range.textAt = inChunk(s, from);
  c.patterns.insert(c.patterns.end(), s.patternBytes.begin(), s.patternBytes.end());
  c.ranges.push_back(range);
  s.lineStart = from;
  s.inRange = true;
}

// Ends the open range at `end`, dropping it when it holds nothing.
void closeRange(Splitter& s, std::uint64_t end, Range::Tail tail) {
  Chunk& c = *s.chunk;
  s.inRange = false;
  Range& range = c.ranges.back();
  range.textEnd = inChunk(s, end);
  range.tail = end > s.lineStart ? tail : Range::Tail::none;
  if (range.lines == 0 && range.tail == Range::Tail::none) {
    c.patterns.resize(range.patternAt);
    c.ranges.pop_back();
  }
}

// Hands the chunk on, when it has ranges, ending it at `keep`; the next
// chunk starts there, and an open range goes on in it. A line carried from
// a chunk that grew may not fit a fresh one: that chunk may span the line
// and a chunk's worth more.
void moveOn(Splitter& s, std::uint64_t keep) {
  const bool reopen = s.inRange;
  if (reopen) closeRange(s, keep, Range::Tail::none);
  if (!s.chunk->ranges.empty()) {
    submit(s, keep);
    acquire(s, keep);
  } else {
    s.chunk->fileAt = keep;
  }
  const std::uint64_t carried = offsetOf(s, s.at) - keep;
  s.capacity = carried >= s.shape.chunkBytes ? carried + s.shape.chunkBytes : s.shape.chunkBytes;
  if (reopen) openRange(s, keep);
}

// Runs the count and pattern readers over the block's bytes from `at` up
// to `limit`, until the group's lines start, the run ends, or the bytes are
// used up.
void parseGroupHead(Splitter& s, std::size_t limit) {
  using Stage = Splitter::Stage;
  InputSource& in = s.heads;
  readFromBuffer(in, s.at, limit);
  while (s.stage != Stage::lines && s.stage != Stage::ended) {
    if (s.stage == Stage::count) {
      const CountRead count = readCount(s.counts, in);
      if (count.outcome == CountRead::Outcome::waiting) break;
      if (count.outcome == CountRead::Outcome::failed) {
        s.stage = Stage::ended;
        break;
      }
      s.linesLeft = count.value;
      s.stage = Stage::discard;
    } else if (s.stage == Stage::discard) {
      if (!discardOne(s.counts, in)) break;
      s.patternBytes.clear();
      s.stage = Stage::pattern;
    } else {
      if (!readPattern(in, s.patternBytes)) break;
      s.stage = s.linesLeft > 0 ? Stage::lines : Stage::count;
    }
  }
  // The readers give back no byte that the buffer does not hold already.
  assert(in.pushback.empty());
  s.at = in.pos;
}

// Where a guessed chunk from `at` ends: just after the last line end before
// at + chunkBytes, looked for in the bytes before that point a window at a
// time; `at` where the chunk's bytes hold none, or the file ends first.
std::uint64_t guessedEnd(Splitter& s, std::uint64_t at) {
  constexpr std::size_t kWindow = 4096;
  s.window.resize(kWindow);
  for (std::uint64_t to = at + s.shape.chunkBytes; to > at;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, to - at));
    const std::uint64_t from = to - n;
    if (readAt(s.fd, s.window.data(), n, from) < n) return at;
    for (std::size_t i = n; i-- > 0;) {
      if (s.window[i] == '\n' || s.window[i] == 0) return from + i + 1;
    }
    to = from;
  }
  return at;
}

// The bytes a line takes in the 64 KiB from `from`, as a guess of what the
// lines after them take; 0 where they hold no line end.
double sampledLineBytes(Splitter& s, std::uint64_t from) {
  constexpr std::size_t kSample = std::size_t{64} * 1024;
  s.window.resize(kSample + kOverReadMargin);
  const std::size_t got = readAt(s.fd, s.window.data(), kSample, from);
  const LineEnds ends = countLineEnds(s.kernel, s.window.data(), 0, got, SIZE_MAX);
  return ends.count == 0 ? 0 : static_cast<double>(got) / static_cast<double>(ends.count);
}

// The splitter reads on from `resume` in the file, after a run of guessed
// chunks: its block is read again from there, into the chunk in progress,
// which starts there.
void readOnFrom(Splitter& s, std::uint64_t resume) {
  s.blockAt = resume;
  s.at = s.used = s.blockStart;
  if (s.chunk == nullptr) acquire(s, resume);
  s.chunk->fileAt = resume;
  s.capacity = s.shape.chunkBytes;
}

// One run of guessed chunks from `from`, the start of the open range, up to
// `reach`; then the splitter waits for the chunks in flight and goes on from
// where the writer left the group. True when the run stopped at `reach`,
// the group's lines going on.
bool guessRun(Splitter& s, std::uint64_t from, std::uint64_t reach) {
  using Stage = Splitter::Stage;
  Shared& shared = s.shared;
  // The range just opened takes no line: the guessed chunks do.
  closeRange(s, from, Range::Tail::none);
  if (!s.chunk->ranges.empty()) submit(s, from);
  std::uint64_t at = from;
  bool guessed = false;
  bool reached = false;
  while (!shared.guessOver.load()) {
    if (at >= reach) {
      reached = true;
      break;
    }
    const std::uint64_t end = guessedEnd(s, at);
    if (end == at) break;
    if (s.chunk == nullptr) acquire(s, at);
    s.chunk->fileAt = at;
    s.capacity = s.shape.chunkBytes;
    s.chunk->guessed = true;
    s.chunk->guessFrom = guessed ? -1 : s.linesLeft;
    openRange(s, at);
    s.chunk->ranges.back().lines = -1;  // its worker counts them
    closeRange(s, end, Range::Tail::none);
    submit(s, end);
    at = end;
    guessed = true;
  }
  drain(s);
  std::uint64_t resume = at;
  if (guessed) s.linesLeft = shared.guessLeft.load();
  if (shared.guessOver.load()) {
    reached = false;
    resume = shared.guessResumeAt.load();
    if (shared.guessEndedExactly.load()) s.linesLeft = 0;
  }
  shared.guessOver.store(false);
  readOnFrom(s, resume);
  if (s.linesLeft > 0) {
    openRange(s, resume);
  } else {
    s.stage = Stage::count;
  }
  return reached && s.linesLeft > 0;
}

// A group with many lines left goes on past the next chunk, most likely:
// its chunks are cut without counting its lines, each just after the last
// line end before its size, and their workers count the lines. The writer
// checks the guess chunk by chunk (keepGuessed). A run of guessed chunks
// goes as far as nine tenths of where the group's lines would end if all
// were as long as those sampled (at first the next 64 KiB, then those of
// the run before); a further run follows while that is at least
// guessChunks chunks away. A run also ends where the group has ended in a
// chunk, or no chunk can be cut so (a line as long as a chunk, or the
// file's end is near); what is left is counted.
void guessLines(Splitter& s) {
  double lineBytes = sampledLineBytes(s, s.lineStart);
  while (lineBytes > 0) {
    const std::uint64_t from = s.lineStart;
    const auto reach = static_cast<std::uint64_t>(0.9 * lineBytes * s.linesLeft);
    if (reach < std::uint64_t{s.shape.guessChunks} * s.shape.chunkBytes) return;
    const std::int32_t before = s.linesLeft;
    if (!guessRun(s, from, from + reach)) return;
    const std::int32_t lines = before - s.linesLeft;
    lineBytes = lines > 0 ? static_cast<double>(s.lineStart - from) / lines : 0;
  }
}

// The line ends of b[from, from + 64) that lie before `limit`, as a mask.
std::uint64_t lineEndsBefore(Kernel kernel, const unsigned char* b, std::size_t from,
                             std::size_t limit) {
  constexpr std::size_t kBlock = 64;
  assert(from < limit);
  const std::uint64_t mask = lineEndMask(kernel, b, from);
  return limit - from < kBlock ? mask & ((std::uint64_t{1} << (limit - from)) - 1) : mask;
}

// Where the groups from b[at] on end that lie whole before `limit` and
// have plain heads: a count of one to nine digits, then the byte after it,
// which is dropped whatever it is; then the pattern line and the group's
// lines, each ended by a newline or NUL. The count and pattern readers read
// such a head as it is read here. `at` when the first group is not so. A
// few line ends are taken off a mask of those of the 64 bytes ahead, which
// the groups after share; more are counted in bulk. Reads up to 63 bytes
// past `limit`.
std::size_t skimGroups(Kernel kernel, const unsigned char* b, std::size_t at, std::size_t limit) {
  constexpr std::size_t kMostDigits = 9;  // below 2^31 whatever the digits
  constexpr std::size_t kOneByOne = 8;
  constexpr std::size_t kBlock = 64;
  if (at >= limit) return at;
  std::size_t base = at;  // `ends` holds the line ends of b[base, base + 64)
  std::uint64_t ends = lineEndsBefore(kernel, b, base, limit);
  for (;;) {
    // The digits are read up to the tenth at most, which the scans' margin
    // past `limit` covers; what lies past `limit` is no group.
    std::size_t q = at;
    auto digit = static_cast<unsigned>(b[q] - '0');
    if (digit > 9) return at;
    std::size_t lines = digit;
    while ((digit = static_cast<unsigned>(b[++q] - '0')) <= 9) {
      if (q - at == kMostDigits) return at;
      lines = lines * 10 + digit;
    }
    if (q >= limit) return at;
    std::size_t from = q + 1;        // after the dropped byte
    std::size_t wanted = lines + 1;  // the pattern line's end and the lines'
    if (wanted > kOneByOne) {
      if (wanted > limit - from) return at;  // a line takes a byte at least
      const LineEnds found = countLineEnds(kernel, b, from, limit, wanted);
      if (found.count != wanted) return at;
      at = found.after;
      if (at >= limit) return at;
      base = at;
      ends = lineEndsBefore(kernel, b, base, limit);
      continue;
    }
    for (;;) {
      if (from - base >= kBlock) {
        if (from >= limit) return at;
        base = from;
        ends = lineEndsBefore(kernel, b, base, limit);
      }
      std::uint64_t rest = ends >> (from - base);
      for (; rest != 0; rest &= rest - 1) {
        if (--wanted == 0) break;
      }
      if (rest != 0) {
        at = from + static_cast<std::size_t>(std::countr_zero(rest)) + 1;
        break;
      }
      from = base + kBlock;
    }
  }
}

// A group head guessed among the window's bytes before `end`: the head at
// which a walk over groups with plain heads ends (skimGroups), from one of
// the lines that start in the window's first half, where the walk covers
// half of the window at least; 0 where no walk does, or the bytes cannot be
// read (the groups are then read where they lie, and a failure reported
// where it comes).
std::uint64_t guessedHead(Splitter& s, std::uint64_t end, std::size_t window) {
  const std::uint64_t from = end - window;
  std::size_t got = 0;
  try {
    got = readAt(s.fd, s.window.data(), window, from);
  } catch (const Error&) {
    return 0;
  }
  if (got < window) return 0;
  const unsigned char* b = s.window.data();
  for (std::size_t line = 0;;) {
    const LineEnds ended = countLineEnds(s.kernel, b, line, window / 2, 1);
    if (ended.count == 0) return 0;
    line = ended.after;
    const std::size_t walked = skimGroups(s.kernel, b, line, window);
    if (walked - line >= window / 2) return from + walked;
  }
}

// Chunks of small groups, from the head at which the chunk before ended,
// each cut at a group head guessed near its end (guessedHead), without
// reading the groups before it: the workers read every group anyway, and
// one that finds its chunk's groups not ending at the cut fails the chunk,
// which the writer drops with every chunk after it (keepCut). The run of
// such chunks ends where a guess failed, where no head is found, and a few
// chunks before the file's end; the splitter then waits for the chunks in
// flight and reads on from the last head that a worker confirmed. After a
// run that did not reach the file's end, a few chunks go by before the
// next.
void cutGuessedGroups(Splitter& s) {
  constexpr std::size_t kLeastWindow = 16;
  constexpr std::uint64_t kChunksBetweenRuns = 16;
  Shared& shared = s.shared;
  const std::size_t window = std::min(s.shape.cutWindow, s.shape.chunkBytes / 2);
  if (window < kLeastWindow) return;
  s.window.resize(window + kOverReadMargin);
  const std::uint64_t start = s.chunk->fileAt;
  std::uint64_t from = start;
  bool reachedEnd = false;
  while (!shared.guessOver.load()) {
    if (from + 2 * s.shape.chunkBytes > s.fileEnd) {
      reachedEnd = true;
      break;
    }
    const std::uint64_t cut = guessedHead(s, from + s.shape.chunkBytes, window);
    if (cut <= from) break;
    if (s.chunk == nullptr) acquire(s, from);
    s.chunk->guessedCut = true;
    Range range;
    range.wholeGroups = true;
    range.textAt = inChunk(s, from);
    range.textEnd = inChunk(s, cut);
    s.chunk->ranges.push_back(range);
    submit(s, cut);
    from = cut;
  }
  if (from == start) {
    // No chunk was cut so: the splitter reads on where it stands.
    if (!reachedEnd) s.cutsFrom = s.number + kChunksBetweenRuns;
    return;
  }
  drain(s);
  const bool failed = shared.guessOver.load();
  const std::uint64_t resume = failed ? shared.guessResumeAt.load() : from;
  shared.guessOver.store(false);
  if (failed || !reachedEnd) s.cutsFrom = s.number + kChunksBetweenRuns;
  // The splitter reads on from there, at a group's head.
  readOnFrom(s, resume);
  s.stage = Splitter::Stage::count;
  s.counts = CountReader{};
}

// Whether the chunk holds nothing but whole groups, from its start to the
// head at which the splitter stands, which the skim reached near the
// chunk's end (`limit`): the next chunks may be cut at guessed heads.
bool fullOfGroups(const Splitter& s, std::size_t limit) {
  const Chunk& c = *s.chunk;
  const std::uint64_t at = offsetOf(s, s.at);
  return s.shape.cutWindow > 0 && s.number >= s.cutsFrom && c.ranges.size() == 1 &&
         c.ranges.front().wholeGroups && c.ranges.front().textAt == kChunkHeadroom &&
         offsetOf(s, limit) == c.fileAt + s.capacity && at - c.fileAt >= s.capacity / 2;
}

// Takes the whole groups with plain heads that lie before `limit` into a
// range of whole groups, which the worker runs the group loop over: the
// splitter finds only where they end. A chunk filled so goes on at once,
// and the next are cut at guessed heads: true then, the splitter having
// moved on.
bool skimGroups(Splitter& s, std::size_t limit) {
  const std::size_t end = skimGroups(s.kernel, s.heads.buffer.data(), s.at, limit);
  if (end == s.at) return false;
  Chunk* c = s.chunk;
  const std::uint32_t from = inChunk(s, offsetOf(s, s.at));
  if (c->ranges.empty() || !c->ranges.back().wholeGroups || c->ranges.back().textEnd != from) {
    if (c->ranges.size() == kMaxRanges) {
      moveOn(s, offsetOf(s, s.at));
      c = s.chunk;
    }
    Range range;
    range.wholeGroups = true;
    range.textAt = inChunk(s, offsetOf(s, s.at));
    c->ranges.push_back(range);
  }
  c->ranges.back().textEnd = inChunk(s, offsetOf(s, end));
  s.at = end;
  if (!fullOfGroups(s, limit)) return false;
  moveOn(s, offsetOf(s, s.at));
  cutGuessedGroups(s);
  return true;
}

// Reads group heads up to `limit`; whole groups of plain heads go into a
// range of whole groups; a group with lines opens a range, and one with
// many lines is guessed.
void readGroupHead(Splitter& s, std::size_t limit) {
  if (s.stage == Splitter::Stage::count && s.counts.stage == CountReader::Stage::space &&
      skimGroups(s, limit)) {
    return;
  }
  parseGroupHead(s, limit);
  if (s.stage != Splitter::Stage::lines) return;
  if (s.chunk->ranges.size() == kMaxRanges) moveOn(s, offsetOf(s, s.at));
  openRange(s, offsetOf(s, s.at));
  if (s.shape.guessLines > 0 && s.linesLeft >= s.shape.guessLines) guessLines(s);
}

// Counts the open range's line ends up to `limit` or the group's last line.
void countLines(Splitter& s, std::size_t limit) {
  Range& range = s.chunk->ranges.back();
  const LineEnds ends = countLineEnds(s.kernel, s.heads.buffer.data(), s.at, limit,
                                      static_cast<std::size_t>(s.linesLeft));
  range.lines += static_cast<std::int32_t>(ends.count);
  s.linesLeft -= static_cast<std::int32_t>(ends.count);
  if (ends.count > 0) s.lineStart = offsetOf(s, ends.after);
  if (s.linesLeft > 0) {
    s.at = limit;
    return;
  }
  s.at = ends.after;
  closeRange(s, offsetOf(s, ends.after), Range::Tail::none);
  s.stage = Splitter::Stage::count;
}

// Reads the next block of the file; false at its end.
bool readMore(Splitter& s) {
  assert(s.at == s.used);
  const std::uint64_t from = offsetOf(s, s.used);
  const std::size_t n =
      readSomeAt(s.fd, s.heads.buffer.data() + s.blockStart, s.shape.readBytes, from);
  s.readTo = std::max(s.readTo, from + n);
  s.blockAt = from;
  s.at = s.blockStart;
  s.used = s.blockStart + n;
  return n > 0;
}

// A line longer than a chunk: what is before it is written, then the line
// is censored by the sequential path, its first bytes read again from the
// file, the block's after them and then the file's, in constant memory when
// nothing is held. The bytes read after the line become the block.
void censorLongLine(Splitter& s) {
  Shared& shared = s.shared;
  closeRange(s, s.lineStart, Range::Tail::none);
  if (!s.chunk->ranges.empty()) submit(s, s.lineStart);
  drain(s);
  if (s.longLine.buffer.empty()) s.longLine = openInput();
  InputSource& in = s.longLine;
  Pattern pattern = makePattern(s.patternBytes);
  startLines(s.longLineState, pattern);
  // The line's bytes before the block, where no line end was counted.
  for (std::uint64_t from = s.lineStart; from < s.blockAt;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBytes, s.blockAt - from));
    if (readAt(s.fd, fillArea(in), n, from) < n) throw inputChanged();
    filled(in, n);
    from += n;
    if (censorLines(in, shared.out, pattern, s.longLineState, 1) == 1) throw inputChanged();
  }
  const std::size_t first = s.lineStart > s.blockAt
                                ? s.blockStart + static_cast<std::size_t>(s.lineStart - s.blockAt)
                                : s.blockStart;
  // The block's bytes from the line's start, a fill at a time; the line
  // may end among them.
  std::int32_t ended = 0;
  std::size_t fed = first;
  while (fed < s.used && ended == 0) {
    const std::size_t n = std::min(kReadBytes, s.used - fed);
    std::memcpy(fillArea(in), s.heads.buffer.data() + fed, n);
    filled(in, n);
    fed += n;
    ended = censorLines(in, shared.out, pattern, s.longLineState, 1);
  }
  std::uint64_t readTo = offsetOf(s, s.used);
  while (ended == 0) {
    const std::size_t n = readSomeAt(s.fd, fillArea(in), kReadBytes, readTo);
    s.readTo = std::max(s.readTo, readTo + n);
    if (n == 0) {
      // The rest of the group's lines are empty, and no count follows.
      reportEnd(in, true);
      censorLines(in, shared.out, pattern, s.longLineState, 1);
      s.stage = Splitter::Stage::ended;
      return;
    }
    readTo += n;
    filled(in, n);
    ended = censorLines(in, shared.out, pattern, s.longLineState, 1);
  }
  --s.linesLeft;
  // What the input holds after the line, and the block's bytes not fed to
  // it, are the file's up to readTo.
  std::vector<unsigned char> rest;
  while (!in.pushback.empty()) rest.push_back(static_cast<unsigned char>(next(in)));
  rest.insert(rest.end(), bufferedBytes(in), bufferedBytes(in) + bufferedCount(in));
  consume(in, bufferedCount(in));
  rest.insert(rest.end(), s.heads.buffer.begin() + static_cast<std::ptrdiff_t>(fed),
              s.heads.buffer.begin() + static_cast<std::ptrdiff_t>(s.used));
  if (s.blockStart + rest.size() + kOverReadMargin > s.heads.buffer.size()) {
    s.heads.buffer.resize(s.blockStart + rest.size() + kOverReadMargin);
  }
  std::copy(rest.begin(), rest.end(),
            s.heads.buffer.begin() + static_cast<std::ptrdiff_t>(s.blockStart));
  s.blockAt = readTo - rest.size();
  s.at = s.blockStart;
  s.used = s.blockStart + rest.size();
  if (s.chunk == nullptr) {
    acquire(s, s.blockAt);
  } else {
    s.chunk->fileAt = s.blockAt;
    s.capacity = s.shape.chunkBytes;
  }
  if (s.linesLeft > 0) {
    openRange(s, s.blockAt);
  } else {
    s.stage = Splitter::Stage::count;
  }
}

// The chunk spans all it may: it goes on, keeping the line in progress for
// the next; a line that fills the whole chunk makes it grow, up to its
// limit, and is then censored where it stands.
void makeRoom(Splitter& s) {
  const bool lines = s.stage == Splitter::Stage::lines;
  if (lines && s.lineStart == s.chunk->fileAt) {
    if (s.capacity < s.shape.grownChunkBytes) {
      s.capacity = std::min(2 * s.capacity, s.shape.grownChunkBytes);
      return;
    }
    censorLongLine(s);
  } else {
    moveOn(s, lines ? s.lineStart : offsetOf(s, s.at));
  }
}

void splitAll(Splitter& s) {
  using Stage = Splitter::Stage;
  // The block's reads land page-aligned: they copy markedly faster.
  s.heads.buffer.resize(kReadAlignBytes + s.shape.readBytes + kOverReadMargin);
  const auto address = reinterpret_cast<std::uintptr_t>(s.heads.buffer.data());
  s.blockStart = (kReadAlignBytes - address % kReadAlignBytes) % kReadAlignBytes;
  s.at = s.used = s.blockStart;
  acquire(s, s.blockAt);
  for (;;) {
    const std::size_t limit = chunkLimit(s);
    if (s.stage == Stage::lines) {
      countLines(s, limit);
    } else if (s.stage != Stage::ended) {
      readGroupHead(s, limit);
    }
    if (s.stage == Stage::ended) break;
    // Each stage stops only where it has reached the limit, or ended.
    if (s.at < limit) continue;
    if (s.at < s.used) {
      makeRoom(s);
      if (s.stage == Stage::ended) break;
      continue;
    }
    if (!readMore(s)) {
      // The input's end ends the last line; the group's other lines are
      // empty, and no further count can be read.
      if (s.inRange) closeRange(s, offsetOf(s, s.used), Range::Tail::lastLine);
      break;
    }
  }
  if (s.chunk != nullptr && !s.chunk->ranges.empty()) submit(s, offsetOf(s, s.at));
}

// The splitter; after a failure, the chunk in progress goes on with the
// line in progress cut where the failure came.
void split(Splitter& s) {
  try {
    splitAll(s);
  } catch (const Stopped&) {
    throw;
  } catch (...) {
    if (s.chunk != nullptr) {
      const std::uint64_t end = offsetOf(s, s.at);
      if (s.inRange) closeRange(s, end, Range::Tail::cut);
      if (!s.chunk->ranges.empty()) submit(s, end);
    }
    throw;
  }
}

}  // namespace

unsigned cpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

PipelineShape pipelineWith(unsigned workers, std::size_t bytes) {
  assert(workers >= 1);
  PipelineShape shape;
  shape.workers = workers;
  // Chunks in flight absorb a thread that stalls, as on a busy machine
  // (1 GB there: 32 in flight took 0.89 of the time 16 took); a small file
  // is done before that pays for touching their memory (8 MB there: 0.74
  // of the time with 14 in flight of what 32 took).
  constexpr std::size_t kLargeFile = std::size_t{64} << 20;
  shape.chunksInFlight = (bytes >= kLargeFile ? 4 : 2) * std::size_t{workers + 1};
  // Small chunks for a small file: the pipeline touches less fresh memory
  // before it is full, which is most of what starting it costs. Large ones
  // for a large file: fewer hand-overs between the threads, which cost
  // more the busier the machine is (1 GB on a busy machine: 0.56-0.62 s in
  // chunks of 512 KiB, 0.71-1.11 s in chunks of 128 KiB). Lines of up to
  // 512 KiB go through the pipeline either way.
  constexpr std::size_t kSmallest = std::size_t{128} * 1024;
  constexpr std::size_t kLargest = std::size_t{512} * 1024;
  shape.chunkBytes = std::clamp(bytes / (8 * shape.chunksInFlight), kSmallest, kLargest);
  shape.grownChunkBytes = kLargest;
  return shape;
}

PipelineShape pipelineFor(unsigned cpus, std::size_t bytes) {
  // The splitter keeps a CPU of its own, waiting most of the time on prose
  // and busy on small groups.
  const unsigned workers = std::clamp(cpus, 2U, kMostWorkers + 1) - 1;
  return pipelineWith(workers, bytes);
}

std::size_t bytesLeft(int input) {
  struct stat st {};
  if (::fstat(input, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t offset = ::lseek(input, 0, SEEK_CUR);
  return offset >= 0 && st.st_size > offset ? static_cast<std::size_t>(st.st_size - offset) : 0;
}

bool pipelinePays(int input, int output, unsigned cpus) {
  if (cpus < 3 || ::isatty(output) == 1) return false;
  return bytesLeft(input) >= kPipelineMinBytes;
}

void runPipeline(int input, int output, const PipelineShape& shape) {
  assert(shape.chunkBytes >= 1 && shape.readBytes >= 1 &&
         shape.grownChunkBytes < (std::size_t{1} << 32) - kChunkHeadroom &&
         shape.chunkBytes < (std::size_t{1} << 32) - kChunkHeadroom && shape.chunksInFlight >= 1);
  // The workers read the file at their chunks' offsets: a descriptor that
  // cannot be read so is censored on one thread.
  const off_t start = ::lseek(input, 0, SEEK_CUR);
  if (start < 0) {
    runDescriptors(input, output);
    return;
  }
  Shared shared;
  shared.input = input;
  shared.out = openOutput(output);
  shared.chunks =
      std::make_unique<Chunk[]>(shape.chunksInFlight);  // NOLINT(modernize-avoid-c-arrays)
  shared.slots = shape.chunksInFlight;
  for (std::size_t i = 0; i < shared.slots; ++i) makeSlot(shared.chunks[i], shape);
  Splitter splitter(shared, input, shape);
  splitter.blockAt = static_cast<std::uint64_t>(start);
  splitter.readTo = static_cast<std::uint64_t>(start);
  splitter.fileEnd = static_cast<std::uint64_t>(start) + bytesLeft(input);
  std::exception_ptr splitFailure;
  std::vector<std::vector<unsigned char>> texts(shape.workers);  // the workers', once they end
  {
    // cppcheck-suppress variableScope ; joined at the end of this block
    std::vector<std::jthread> threads;
    // Declared after the threads, so that it ends them before they are
    // joined, however this block is left.
    struct EndInput {
      explicit EndInput(Shared& to) : shared(to) {}
      Shared& shared;
      EndInput(const EndInput&) = delete;
      EndInput& operator=(const EndInput&) = delete;
      ~EndInput() {
        shared.inputDone.store(true);
        signal(shared.work, true);
      }
    } endInput(shared);
    Crew crew(shared, threads, texts, shape.workers, mostTextBytes(shape) + kOverReadMargin);
    splitter.crew = &crew;
    try {
      split(splitter);
    } catch (const Stopped&) {  // NOLINT(bugprone-empty-catch): the writer's failure is reported
    } catch (...) {
      splitFailure = std::current_exception();
    }
  }
  // The descriptor's offset is left where reading in order ended, as on one
  // thread: the workers' reads at offsets do not move it.
  ::lseek(input, static_cast<off_t>(splitter.readTo), SEEK_SET);
  // The first failure in output order: a write's or a chunk's, which
  // stopped the writer, else the splitter's, after every chunk before it.
  std::exception_ptr failure = shared.failure ? shared.failure : splitFailure;
  if (failure) {
    if (!shared.out.broken) flush(shared.out);
    std::rethrow_exception(failure);
  }
  flush(shared.out);
}

}  // namespace censor

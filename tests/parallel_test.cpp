// The pipeline over a file against the model and the sequential path, with
// chunks tiny enough that every group boundary, line end and long line
// falls at a chunk's edge somewhere; and its failures.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <censor/error.h>

#include "driver.h"
#include "model.h"
#include "parallel/pipeline.h"
#include "pipe_run.h"
#include "random.h"
#include "run_binary.h"

using namespace censor;

namespace {

// A regular file in memory holding `bytes`, its offset at `offset`.
int fileWith(const std::string& bytes, std::size_t offset = 0) {
  const int fd = ::memfd_create("censor-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(::lseek(fd, static_cast<off_t>(offset), SEEK_SET), static_cast<off_t>(offset));
  return fd;
}

std::string contents(int fd) {
  std::string bytes;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// What the pipeline writes for `input`, read from a file; a throw fails
// the test.
std::string piped(const std::string& input, const PipelineShape& shape) {
  std::string failure;
  std::string written = filterThroughPipeline(input, shape, &failure);
  if (!failure.empty()) ADD_FAILURE() << failure;
  return written;
}

std::string sequential(const std::string& input) {
  const int in = fileWith(input);
  const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
  runDescriptors(in, out);
  std::string written = contents(out);
  ::close(in);
  ::close(out);
  return written;
}

// A line of the pattern's pieces, nested copies, runs and other bytes
// (line ends among them), ended by a newline or a NUL; now and then longer
// than any tiny chunk.
std::string randomLine(Random& r, const std::string& pattern) {
  const std::size_t pieces = below(r, 8) == 0 ? 40 + below(r, 200) : below(r, 6);
  std::string line = randomText(r, pattern, pieces);
  line += below(r, 5) == 0 ? '\0' : '\n';
  return line;
}

// Groups whose counts fall short of their lines (the rest is read as the
// next groups' counts and patterns), run past them, or are 0 or less; count
// lines with white space, a sign, or a byte after the digits that empties
// the pattern. The input may stop anywhere, a last line without its end.
std::string randomInput(Random& r) {
  std::string input;
  const std::size_t groups = 1 + below(r, 12);
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string pattern =
        randomPattern(r, PatternShape{.letters = "abc", .longest = 4, .emptyOneIn = 8});
    const int lines = static_cast<int>(below(r, 8));
    input += randomCountLine(r, lines);
    input += pattern;
    input += '\n';
    for (int i = 0; i < lines; ++i) input += randomLine(r, pattern);
  }
  if (below(r, 3) == 0) input.resize(below(r, input.size() + 1));
  return input;
}

PipelineShape tinyShape(Random& r) {
  PipelineShape shape;
  shape.chunkBytes = 1 + below(r, 48);
  if (below(r, 2) == 0) shape.grownChunkBytes = shape.chunkBytes * below(r, 5);
  // No workers: the splitter censors each chunk as it cuts it.
  shape.workers = static_cast<unsigned>(below(r, 4));
  shape.chunksInFlight = 1 + below(r, 5);
  // Blocks of a few bytes put group heads, line ends and long lines across
  // the splitter's reads.
  if (below(r, 3) != 0) shape.readBytes = 1 + below(r, 64);
  // Groups of a few lines guessed to go on past a chunk, and found to end
  // before it, with it, or after it.
  shape.guessLines = below(r, 3) == 0 ? 0 : static_cast<std::int32_t>(1 + below(r, 8));
  shape.guessChunks = below(r, 3);
  // Chunks of small groups cut at guessed heads, in windows of a few bytes.
  shape.cutWindow = below(r, 2) == 0 ? 0 : 16 + below(r, 16);
  return shape;
}

TEST(Pipeline, TinyChunksAgreeWithTheModelAndTheSequentialPath) {
  for (std::uint64_t seed = 1; seed <= 1500 && !HasFailure(); ++seed) {
    Random r(seed);
    const std::string input = randomInput(r);
    const PipelineShape shape = tinyShape(r);
    const std::string want = modelFilter(input);
    ASSERT_EQ(sequential(input), want) << "seed " << seed;
    ASSERT_EQ(piped(input, shape), want)
        << "seed " << seed << " chunk " << shape.chunkBytes << " grown " << shape.grownChunkBytes
        << " workers " << shape.workers << " in flight " << shape.chunksInFlight << " reads "
        << shape.readBytes << " guess " << shape.guessLines << "\ninput "
        << testing::PrintToString(input);
  }
}

// Many groups over many chunks of every size up to a few read blocks, so
// that chunks are cut by their size, by the count of their ranges and by
// reads, and long lines stream between them.
TEST(Pipeline, LargeInputsOverManyChunks) {
  for (std::uint64_t seed = 1; seed <= 12 && !HasFailure(); ++seed) {
    Random r(seed * 7919);
    std::string input;
    while (input.size() < 3000000) {
      input += randomInput(r);
      if (below(r, 50) == 0) {  // a line far longer than a chunk, held or not
        input += "1\nab\n" + std::string(200000 + below(r, 700000), below(r, 2) == 0 ? 'a' : 'x');
        input += "b\n";
      }
    }
    // Ends in a group that takes every line left, the last one unterminated.
    input += "2147483647\nab\nxaby\naab";
    PipelineShape shape;
    shape.chunkBytes = std::size_t{1} << below(r, 20);
    if (below(r, 2) == 0) shape.grownChunkBytes = shape.chunkBytes << below(r, 4);
    shape.workers = 1 + static_cast<unsigned>(below(r, 6));
    shape.chunksInFlight = 1 + below(r, 8);
    shape.guessLines = static_cast<std::int32_t>(1 + below(r, 2000));
    shape.guessChunks = below(r, 4);
    ASSERT_EQ(piped(input, shape), modelFilter(input))
        << "seed " << seed << " chunk " << shape.chunkBytes << " grown " << shape.grownChunkBytes
        << " workers " << shape.workers << " in flight " << shape.chunksInFlight;
  }
}

// Groups of many lines, guessed over runs of tiny chunks: counts that end
// a group with a chunk, inside one, or past the file's end; lines that grow
// longer or shorter after the first ones, so that a run's reach falls short
// of the group's end or beyond it; NUL line ends and lines longer than a
// chunk among them.
TEST(Pipeline, GuessedGroupsAgreeWithTheModel) {
  for (std::uint64_t seed = 1; seed <= 300 && !HasFailure(); ++seed) {
    Random r(seed * 104729);
    std::string input;
    const std::size_t groups = 1 + below(r, 3);
    for (std::size_t g = 0; g < groups; ++g) {
      const std::string pattern =
          randomPattern(r, PatternShape{.letters = "abc", .longest = 3, .emptyOneIn = 0});
      std::string lines;
      int count = 0;
      const std::size_t firstLength = 1 + below(r, 12);
      const std::size_t laterLength = 1 + below(r, 12);
      for (std::size_t n = 300 + below(r, 900); n > 0; --n, ++count) {
        const std::size_t length = count < 30 ? firstLength : laterLength;
        lines += randomText(r, pattern, below(r, 400) == 0 ? 40 * length : below(r, length + 1));
        lines += below(r, 30) == 0 ? '\0' : '\n';
      }
      const int spread = static_cast<int>(below(r, 7)) - 3;
      input += std::to_string(std::max(1, count + (below(r, 2) == 0 ? 0 : spread * 40)));
      input += '\n';
      input += pattern;
      input += '\n';
      input += lines;
    }
    PipelineShape shape;
    shape.chunkBytes = 64 + below(r, 448);
    if (below(r, 2) == 0) shape.grownChunkBytes = shape.chunkBytes * (1 + below(r, 3));
    shape.workers = 1 + static_cast<unsigned>(below(r, 4));
    shape.chunksInFlight = 1 + below(r, 6);
    shape.readBytes = 1 + below(r, 512);
    shape.guessLines = 1;
    shape.guessChunks = 1 + below(r, 4);
    ASSERT_EQ(piped(input, shape), modelFilter(input))
        << "seed " << seed << " chunk " << shape.chunkBytes << " grown " << shape.grownChunkBytes
        << " workers " << shape.workers << " in flight " << shape.chunksInFlight << " reads "
        << shape.readBytes << " guess chunks " << shape.guessChunks;
  }
}

// Many small groups, which the splitter takes whole into chunks and leaves
// to the workers' group loop, among heads it leaves to its own readers:
// counts of nine and ten digits, a count followed by a NUL or a letter
// instead of a newline, patterns and lines ended by NULs, lines longer than
// the splitter looks at byte by byte, a count too large to be one; over
// chunks and reads that cut groups anywhere. Lines of digits look like
// counts, so that chunks cut at guessed heads are cut wrongly too.
TEST(Pipeline, SmallGroupsAgreeWithTheModel) {
  for (std::uint64_t seed = 1; seed <= 300 && !HasFailure(); ++seed) {
    Random r(seed * 7727);
    std::string input;
    for (std::size_t g = 20 + below(r, 200); g > 0; --g) {
      const std::string pattern =
          randomPattern(r, PatternShape{.letters = "abc", .longest = 4, .emptyOneIn = 8});
      // Now and then more lines than the splitter takes one by one.
      const int lines = static_cast<int>(below(r, 10) == 0 ? below(r, 14) : below(r, 4));
      std::string count = std::to_string(lines);
      switch (below(r, 12)) {
        case 0:
          count.insert(0, 9 - count.size(), '0');
          break;
        case 1:
          count.insert(0, 10 - count.size(), '0');
          break;
        case 2:
          count += '\0';
          break;
        case 3:
          count += 'x';
          break;
        case 4:
          count = below(r, 20) == 0 ? "2147483648\n" : randomCountLine(r, lines);
          break;
        default:
          count += '\n';
          break;
      }
      input += count;
      input += pattern;
      input += below(r, 6) == 0 ? '\0' : '\n';
      for (int i = 0; i < lines; ++i) {
        input += below(r, 4) == 0 ? std::to_string(below(r, 4)) + '\n' : randomLine(r, pattern);
      }
    }
    PipelineShape shape;
    shape.chunkBytes = 16 + below(r, 600);
    shape.cutWindow = below(r, 4) == 0 ? 0 : 16 + below(r, 300);
    shape.workers = 1 + static_cast<unsigned>(below(r, 3));
    shape.chunksInFlight = 1 + below(r, 6);
    if (below(r, 2) == 0) shape.readBytes = 1 + below(r, 400);
    ASSERT_EQ(piped(input, shape), modelFilter(input))
        << "seed " << seed << " chunk " << shape.chunkBytes << " workers " << shape.workers
        << " in flight " << shape.chunksInFlight << " reads " << shape.readBytes << " window "
        << shape.cutWindow << "\ninput " << testing::PrintToString(input);
  }
}

// Small groups whose lines are mostly counts of one or two, as their own
// counts are: a walk over groups that starts at one of their lines goes
// on as well as one that starts at a head, so chunks are cut at guessed
// heads that are wrong about as often as right, and read again from the
// last head confirmed.
TEST(Pipeline, ChunksCutAtWrongHeadsAreReadAgain) {
  for (std::uint64_t seed = 1; seed <= 300 && !HasFailure(); ++seed) {
    Random r(seed * 4099);
    std::string input;
    for (std::size_t g = 50 + below(r, 300); g > 0; --g) {
      const int lines = static_cast<int>(1 + below(r, 2));
      input += std::to_string(lines) + '\n';
      input += below(r, 2) == 0 ? "1" : "ab";
      input += '\n';
      for (int i = 0; i < lines; ++i) {
        input += below(r, 5) == 0 ? randomLine(r, "ab") : std::to_string(1 + below(r, 2)) + '\n';
      }
    }
    PipelineShape shape;
    shape.chunkBytes = 32 + below(r, 300);
    shape.cutWindow = 16 + below(r, 200);
    shape.workers = 1 + static_cast<unsigned>(below(r, 3));
    shape.chunksInFlight = 1 + below(r, 6);
    if (below(r, 2) == 0) shape.readBytes = 1 + below(r, 400);
    ASSERT_EQ(piped(input, shape), modelFilter(input))
        << "seed " << seed << " chunk " << shape.chunkBytes << " window " << shape.cutWindow
        << " workers " << shape.workers << " in flight " << shape.chunksInFlight << " reads "
        << shape.readBytes << "\ninput " << testing::PrintToString(input);
  }
}

// The file is read from its offset on, as the sequential path reads it.
TEST(Pipeline, ReadsFromTheFilesOffset) {
  const std::string skipped = "1\nx\nxxx\n";
  const std::string input = "2\nab\nxaby\naabb\n";
  const int in = fileWith(skipped + input, skipped.size());
  const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
  runPipeline(in, out, PipelineShape{.chunkBytes = 3, .workers = 2, .chunksInFlight = 2});
  EXPECT_EQ(contents(out), "xy\n\n");
  ::close(in);
  ::close(out);
}

// A write that fails stops the run with the sequential path's message.
TEST(Pipeline, WriteErrorStopsTheRun) {
  const int in = fileWith("3\nab\nxaby\n" + std::string(100000, 'x') + "\nz\n");
  const int out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  try {
    runPipeline(in, out, PipelineShape{.chunkBytes = 64, .workers = 3, .chunksInFlight = 4});
    ADD_FAILURE() << "no write error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "write error: No space left on device");
  }
  ::close(in);
  ::close(out);
}

// A read that fails in the middle of a line, after many chunks: everything
// before it is written, and of the line in progress what it had decided
// (the held-back "ab" might have become "abc"). The file is this process's
// memory, read through /proc: the input lies in a mapping of a memory file
// that ends before the mapping does, and reading past the file's end fails.
TEST(Pipeline, ReadErrorWritesWhatCameBefore) {
  std::string input = "2000\nabc\n";
  std::string want;
  for (int i = 0; i < 1000; ++i) {
    input += "xabcy\n";
    want += "xy\n";
  }
  input += "zab";
  want += "z";
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = (input.size() + page - 1) / page * page;
  const int backing = fileWith(std::string(size - input.size(), 'q') + input);
  void* const mapped = ::mmap(nullptr, size + page, PROT_READ, MAP_SHARED, backing, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const int in = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const auto from = reinterpret_cast<std::uintptr_t>(mapped) + (size - input.size());
  ASSERT_EQ(::lseek(in, static_cast<off_t>(from), SEEK_SET), static_cast<off_t>(from));
  const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
  try {
    runPipeline(
        in, out,
        PipelineShape{.chunkBytes = 50, .workers = 3, .chunksInFlight = 3, .readBytes = 100});
    ADD_FAILURE() << "no read error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "read error: Input/output error");
  }
  EXPECT_EQ(contents(out), want);
  ::close(in);
  ::close(out);
  ::munmap(mapped, size + page);
  ::close(backing);
}

// A descriptor that cannot be read at an offset is censored on one thread,
// with the same failures: a socket whose peer left with bytes unread
// reports the reset once what was sent is read.
TEST(Pipeline, ADescriptorWithoutOffsetsRunsOnOneThread) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string input = "3\nab\nxaby\naab\nzab";
  ASSERT_EQ(::write(fds[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(::write(fds[1], "?", 1), 1);
  ::close(fds[0]);
  const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
  try {
    runPipeline(fds[1], out, PipelineShape{.chunkBytes = 5, .workers = 3, .chunksInFlight = 3});
    ADD_FAILURE() << "no read error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "read error: Connection reset by peer");
  }
  EXPECT_EQ(contents(out), "xy\na\nz");
  ::close(fds[1]);
  ::close(out);
}

// Workers read their chunks from the file again, after the splitter has
// counted their lines: a file written to meanwhile is reported, never
// censored as lines that are not there. Bytes flip between a newline and a
// letter and back all through the runs; each run ends well or with the
// diagnostic, and the flips are seen. (The group is counted, not guessed: a guessed
// chunk's lines are counted from the bytes its worker reads.)
TEST(Pipeline, AFileChangedWhileReadIsReported) {
  // One group of many lines, and many groups of one line, mostly whole
  // in chunks of 4 KiB.
  for (const char* group : {"100000\nab\n", ""}) {
    const std::size_t chunkBytes = *group != 0 ? 64 : 4096;
    std::string input = group;
    while (input.size() < 200000) input += *group != 0 ? "xaby\n" : "1\nab\nxaby\n";
    const int in = fileWith(input);
    std::atomic<bool> running{true};
    std::thread flipper([&] {
      Random r(99);
      // Each flip is put back at once, so that the file keeps its groups
      // and every run reads all of it.
      while (running.load()) {
        const std::size_t at = 20 + below(r, input.size() - 20);
        if (input[at] != '\n' && input[at] != 'x') continue;
        const char flipped = input[at] == '\n' ? 'x' : '\n';
        ASSERT_EQ(::pwrite(in, &flipped, 1, static_cast<off_t>(at)), 1);
        ASSERT_EQ(::pwrite(in, &input[at], 1, static_cast<off_t>(at)), 1);
      }
    });
    int reported = 0;
    for (int run = 0; run < 20; ++run) {
      ::lseek(in, 0, SEEK_SET);
      const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
      try {
        runPipeline(in, out,
                    PipelineShape{.chunkBytes = chunkBytes,
                                  .workers = 3,
                                  .chunksInFlight = 4,
                                  .readBytes = 512,
                                  .guessLines = 0});
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "read error: file changed while being read");
        ++reported;
      }
      ::close(out);
    }
    running.store(false);
    flipper.join();
    EXPECT_GT(reported, 0) << (*group != 0 ? "one group" : "many groups");
    ::close(in);
  }
}

// The command itself on a file large enough for the pipeline: the same
// bytes as the model; into a full device, the one-line diagnostic.
TEST(Pipeline, TheCommandOnALargeFile) {
  Random r(4242);
  std::string input;
  while (input.size() < kPipelineMinBytes + 100000) input += randomInput(r);
  input += "2147483647\nab\nxaby\naab";
  const int in = fileWith(input);
  RunSetup setup;
  setup.stdinFd = in;
  const RunResult r1 = runCensor("", setup);
  EXPECT_TRUE(r1.out == modelFilter(input)) << r1.out.size() << " bytes written";
  EXPECT_EQ(r1.err, "");
  EXPECT_EQ(exitStatus(r1), 0);
  ::lseek(in, 0, SEEK_SET);
  setup.stdoutFd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(setup.stdoutFd, 0);
  const RunResult r2 = runCensor("", setup);
  EXPECT_EQ(r2.err, "censor: write error: No space left on device\n");
  EXPECT_EQ(exitStatus(r2), 1);
  ::close(setup.stdoutFd);
  ::close(in);
}

TEST(Pipeline, OnlyLargeFilesToAnOutputThatIsNoTerminal) {
  const int small = fileWith(std::string(1000, 'x'));
  const int large = fileWith(std::string(kPipelineMinBytes, 'x'));
  const int out = ::memfd_create("censor-test-out", MFD_CLOEXEC);
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  EXPECT_TRUE(pipelinePays(large, out, 3));
  EXPECT_FALSE(pipelinePays(large, out, 2));
  EXPECT_FALSE(pipelinePays(small, out, 8));
  EXPECT_FALSE(pipelinePays(pipeEnds[0], out, 8));
  // What is left from the offset counts, not the file's size.
  ::lseek(large, 1, SEEK_SET);
  EXPECT_FALSE(pipelinePays(large, out, 8));
  for (int fd : {small, large, out, pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

}  // namespace

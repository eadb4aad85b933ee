// The filter's own streams failing, and memory running out: one line on
// standard error, status 1, and nothing produced before the failure lost.
// What has reached standard output is a prefix of what the whole run would
// have written: every finished line, and of the unfinished line only the
// bytes already decided, none of those held back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "run_binary.h"

namespace {

const std::string kGroup = "1\nab\nxab\n";

TEST(WriteError, FullDevice) {
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  RunSetup setup;
  setup.stdoutFd = full;
  RunResult r = runCensor(kGroup, setup);
  EXPECT_EQ(r.err, "censor: write error: No space left on device\n");
  EXPECT_EQ(exitStatus(r), 1);
  // A run that writes nothing has nothing to lose.
  r = runCensor("1\nab\nab", setup);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exitStatus(r), 0);
  ::close(full);
}

TEST(WriteError, ClosedStandardOutput) {
  RunSetup setup;
  setup.closeStdout = true;
  RunResult r = runCensor(kGroup, setup);
  EXPECT_EQ(r.err, "censor: write error: Bad file descriptor\n");
  EXPECT_EQ(exitStatus(r), 1);
}

TEST(WriteError, BrokenPipe) {
  RunSetup setup;
  setup.closeOutputEarly = true;
  setup.ignoreSigpipe = true;
  RunResult r = runCensor(kGroup, setup);
  EXPECT_EQ(r.err, "censor: write error: Broken pipe\n");
  EXPECT_EQ(exitStatus(r), 1);

  // With the default action the signal ends the process, silently.
  setup.ignoreSigpipe = false;
  r = runCensor(kGroup, setup);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(WIFSIGNALED(r.waitStatus));
  EXPECT_EQ(WTERMSIG(r.waitStatus), SIGPIPE);
}

TEST(ReadError, DirectoryAsStandardInput) {
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  RunSetup setup;
  setup.stdinFd = dir;
  RunResult r = runCensor("", setup);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "censor: read error: Is a directory\n");
  EXPECT_EQ(exitStatus(r), 1);
  ::close(dir);
}

// A read that fails in the middle of a group, after two finished lines and
// in the middle of a third: a stream socket whose peer went away with bytes
// unread, which reports the reset once the bytes sent before are read.
TEST(ReadError, InTheMiddleOfALine) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const std::string input = "3\nabc\nxabcy\n\nzab";
  ASSERT_EQ(::write(fds[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(::write(fds[1], "?", 1), 1);  // left unread by the peer
  ::close(fds[0]);
  RunSetup setup;
  setup.stdinFd = fds[1];
  RunResult r = runCensor("", setup);
  EXPECT_EQ(r.out, "xy\n\nz");  // the held-back "ab" might have become "abc"
  EXPECT_EQ(r.err, "censor: read error: Connection reset by peer\n");
  EXPECT_EQ(exitStatus(r), 1);
  ::close(fds[1]);
}

#if defined(__SANITIZE_ADDRESS__)
#define CENSOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CENSOR_UNDER_ASAN 1
#endif
#endif

// A line with more pending segments than the address space can hold, after
// a group of finished lines. The pattern is too long for entries narrower
// than four bytes, so that the input need not be larger than the limit.
TEST(MemoryRunsOut, FinishedLinesAreWrittenFirst) {
#if defined(CENSOR_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  constexpr std::size_t kAddressSpace = std::size_t{40} << 20;
  const std::string pattern = "ab" + std::string(65535, 'c');
  std::string input = "3001\n" + pattern + "\n";
  std::string finished;
  for (int i = 0; i < 3000; ++i) {
    input += i % 100 == 0 ? "x" + pattern + "y\n" : "xaby\n";
    finished += i % 100 == 0 ? "xy\n" : "xaby\n";
  }
  // Twelve million one- and two-byte segments (a and ab), mixed so that no
  // run of equal entries repeats for long: 48 MB of entries.
  std::uint32_t bits = 12345;
  for (int i = 0; i < 12000000; ++i) {
    bits = bits * 1103515245u + 12345u;
    input += (bits >> 16 & 1) != 0 ? "ab" : "a";
  }
  input += "\n";
  RunSetup setup;
  setup.addressSpace = kAddressSpace;
  RunResult r = runCensor(input, setup);
  EXPECT_TRUE(r.out == finished) << r.out.size() << " bytes written, " << finished.size()
                                 << " expected";
  EXPECT_EQ(r.err, "censor: memory error: Cannot allocate memory\n");
  EXPECT_EQ(exitStatus(r), 1);
}

// Non-blocking descriptors that are often empty or full: every byte still
// arrives, in order. The output never repeats itself, so a partial write
// completed from the wrong place shows.
TEST(NonBlocking, WaitsInsteadOfFailing) {
  std::string input = "1\nab\n";
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    input += "ab" + std::to_string(i) + "a,b";
    expected += std::to_string(i) + "a,b";
  }
  input += "\n";
  expected += "\n";
  RunSetup setup;
  setup.nonblockingInput = true;
  setup.nonblockingOutput = true;
  setup.feedChunk = 777;
  RunResult r = runCensor(input, setup);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exitStatus(r), 0);
  EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes differs";
}

}  // namespace

// The filter's own streams failing: one line on standard error, status 1,
// and nothing produced before the failure lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Non-blocking descriptors that are often empty or full: every byte still
// arrives, in order.
TEST(NonBlocking, WaitsInsteadOfFailing) {
  std::string input = "1\nab\n";
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    input += "xaby";
    expected += "xy";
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

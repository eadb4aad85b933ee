// The filter's own streams failing, and memory running out: one line on
// standard error, status 1, and nothing produced before the failure lost.
// What has reached standard output is a prefix of what the whole run would
// have written: every finished line, and of the unfinished line only the
// bytes already decided, none of those held back. Each case sets up the
// program's streams, runs it on an input and expects what it writes, what
// it says and how it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define CENSOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CENSOR_UNDER_ASAN 1
#endif
#endif

// An input and what the program writes for it, made when the case runs.
struct Texts {
  std::string input;
  std::string out;
};

struct FailureCase {
  const char* name = "";
  // Set-up: the pipes and limits of runCensor, and descriptors opened for
  // the run as standard input or output (nullptr: a pipe).
  RunSetup setup;
  int (*openStdin)() = nullptr;
  int (*openStdout)() = nullptr;
  // The input, or a maker of the input and the output when they are large.
  std::string input;
  Texts (*make)() = nullptr;
  // Expected: standard output, standard error, and the exit status or the
  // signal that ends the run.
  std::string out;
  std::string err;
  int status = 1;
  int signal = 0;
};

const std::string kGroup = "1\nab\nxab\n";

int fullDevice() {
  return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
}

int rootDirectory() {
  return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A read that fails in the middle of a group, after two finished lines and
// in the middle of a third: a stream socket whose peer went away with bytes
// unread, which reports the reset once the bytes sent before are read.
int socketResetInALine() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  const std::string input = "3\nabc\nxabcy\n\nzab";
  const bool sent =
      ::write(fds[0], input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
      ::write(fds[1], "?", 1) == 1;  // left unread by the peer
  ::close(fds[0]);
  if (sent) return fds[1];
  ::close(fds[1]);
  return -1;
}

// A line with more pending segments than 40 MiB of address space can hold,
// after a group of finished lines. The pattern is too long for entries
// narrower than four bytes, so that the input need not be larger than the
// limit.
Texts segmentsBeyondTheAddressSpace() {
  const std::string pattern = "ab" + std::string(65535, 'c');
  Texts t{"3001\n" + pattern + "\n", ""};
  for (int i = 0; i < 3000; ++i) {
    t.input += i % 100 == 0 ? "x" + pattern + "y\n" : "xaby\n";
    t.out += i % 100 == 0 ? "xy\n" : "xaby\n";
  }
  // Twelve million one- and two-byte segments (a and ab), mixed so that no
  // run of equal entries repeats for long: 48 MB of entries.
  std::uint32_t bits = 12345;
  for (int i = 0; i < 12000000; ++i) {
    bits = bits * 1103515245U + 12345U;
    t.input += (bits >> 16 & 1) != 0 ? "ab" : "a";
  }
  t.input += "\n";
  return t;
}
constexpr std::size_t kAddressSpace = std::size_t{40} << 20;

// Output that never repeats itself, so that a partial write completed from
// the wrong place shows.
Texts neverRepeating() {
  Texts t{"1\nab\n", ""};
  for (int i = 0; i < 200000; ++i) {
    t.input += "ab" + std::to_string(i) + "a,b";
    t.out += std::to_string(i) + "a,b";
  }
  t.input += "\n";
  t.out += "\n";
  return t;
}

FailureCase named(const char* name) {
  FailureCase c;
  c.name = name;
  return c;
}

std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> cases;
  auto add = [&cases](FailureCase c) { cases.push_back(std::move(c)); };
  FailureCase c;

  c = named("FullDevice");
  c.openStdout = fullDevice;
  c.input = kGroup;
  c.err = "censor: write error: No space left on device\n";
  add(c);
  // A run that writes nothing has nothing to lose.
  c.name = "FullDeviceNothingWritten";
  c.input = "1\nab\nab";
  c.err = "";
  c.status = 0;
  add(c);

  c = named("ClosedStandardOutput");
  c.setup.closeStdout = true;
  c.input = kGroup;
  c.err = "censor: write error: Bad file descriptor\n";
  add(c);

  c = named("BrokenPipeWithSigpipeIgnored");
  c.setup.closeOutputEarly = true;
  c.setup.ignoreSigpipe = true;
  c.input = kGroup;
  c.err = "censor: write error: Broken pipe\n";
  add(c);
  // With the default action the signal ends the process, silently.
  c.name = "BrokenPipe";
  c.setup.ignoreSigpipe = false;
  c.err = "";
  c.signal = SIGPIPE;
  add(c);

  c = named("DirectoryAsStandardInput");
  c.openStdin = rootDirectory;
  c.err = "censor: read error: Is a directory\n";
  add(c);

  c = named("ReadFailsInTheMiddleOfALine");
  c.openStdin = socketResetInALine;
  c.out = "xy\n\nz";  // the held-back "ab" might have become "abc"
  c.err = "censor: read error: Connection reset by peer\n";
  add(c);

  c = named("MemoryRunsOutAfterFinishedLines");
  c.setup.addressSpace = kAddressSpace;
  c.make = segmentsBeyondTheAddressSpace;
  c.err = "censor: memory error: Cannot allocate memory\n";
  add(c);

  // Non-blocking descriptors that are often empty or full: every byte
  // still arrives, in order.
  c = named("NonBlockingDescriptorsAreWaitedOn");
  c.setup.nonblockingInput = true;
  c.setup.nonblockingOutput = true;
  c.setup.feedChunk = 777;
  c.make = neverRepeating;
  c.status = 0;
  add(c);
  return cases;
}

// A failing case is named by its name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failure : public testing::TestWithParam<FailureCase> {};

TEST_P(Failure, Run) {
  const FailureCase& c = GetParam();
#if defined(CENSOR_UNDER_ASAN)
  if (c.setup.addressSpace > 0) {
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  }
#endif
  RunSetup setup = c.setup;
  if (c.openStdin != nullptr) {
    setup.stdinFd = c.openStdin();
    ASSERT_GE(setup.stdinFd, 0);
  }
  if (c.openStdout != nullptr) {
    setup.stdoutFd = c.openStdout();
    ASSERT_GE(setup.stdoutFd, 0);
  }
  const Texts texts = c.make != nullptr ? c.make() : Texts{c.input, c.out};
  const RunResult r = runCensor(texts.input, setup);
  for (int fd : {setup.stdinFd, setup.stdoutFd}) {
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(r.out == texts.out) << r.out.size() << " bytes written, " << texts.out.size()
                                  << " expected: " << testing::PrintToString(r.out.substr(0, 80));
  EXPECT_EQ(r.err, c.err);
  if (c.signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(r.waitStatus));
    EXPECT_EQ(WTERMSIG(r.waitStatus), c.signal);
  } else {
    EXPECT_EQ(exitStatus(r), c.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Failure, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace

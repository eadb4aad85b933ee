// When output is handed over: whatever is decided, before every wait for
// input, with a write per buffer rather than per group; per line on a
// terminal; never the bytes held back; and a terminal is asked again after
// an end-of-file key. Each case sets up the program's standard input and
// output, takes its steps and expects the run to end with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child.h"

namespace {

const std::string kEofKey(1, 0x04);  // the end-of-file key (VEOF on a fresh terminal)

// Standard input and output: pipes, or one pseudo-terminal.
enum class Ends { pipes, outputTerminal, terminal };

enum class Do {
  send,         // write the bytes to the program's input
  arrive,       // the bytes arrive promptly (the generous limit only keeps a broken build from
                // hanging)
  holdBack,     // nothing arrives while the filter waits for more input
  writeAtMost,  // the program made at most `most` write calls so far
};

struct Step {
  Do what;
  std::string bytes;
  long most = 0;
};

Step send(std::string bytes) {
  return {Do::send, std::move(bytes)};
}
Step arrive(std::string bytes) {
  return {Do::arrive, std::move(bytes)};
}
Step holdBack() {
  return {Do::holdBack, ""};
}
Step writeAtMost(long calls) {
  return {Do::writeAtMost, "", calls};
}

struct HandOverCase {
  const char* name;
  Ends ends;
  std::vector<Step> steps;
};

// Many groups that arrive together go out together: the number of writes
// follows the reads, not the groups.
HandOverCase manyGroups(const char* name, int groups) {
  std::string input;
  std::string output;
  for (int g = 0; g < groups; ++g) {
    const std::string n = std::to_string(g);
    input += "1\nab\nx" + n + "aby\n";
    output += "x" + n + "y\n";
  }
  return {name, Ends::pipes, {send(input), arrive(output), writeAtMost(8)}};
}

std::vector<HandOverCase> handOverCases() {
  return {
      // A writer that waits for the output of what it sent gets it before
      // it sends more: a group, a line of a group it splits, the decided
      // part of a line; the bytes that may still belong to an occurrence
      // stay back.
      {"PipesGetWhatIsDecidedBeforeEachWait",
       Ends::pipes,
       {send("2\nab\nxaby\n"), arrive("xy\n"), send("zza"), arrive("zz"), holdBack(), send("b\n"),
        arrive("\n"), send("1\nab\nqab\n"), arrive("q\n")}},
      manyGroups("TenGroupsTakeFewWrites", 10),
      manyGroups("ThousandsOfGroupsTakeFewWrites", 3000),
      // What is decided of a partial line goes out before the wait, the
      // held-back a does not; then a line that ends with held-back text
      // written before its newline, with more lines of the group to come.
      {"TerminalGetsEachLine",
       Ends::outputTerminal,
       {send("4\nab\nxaby\n"), arrive("xy\n"), send("wa"), arrive("w"), holdBack(), send("bw\n"),
        arrive("w\n"), send("aab\n"), arrive("a\n")}},
      // The end-of-file key after text hands "xaby" over without a newline.
      {"PartialLineBeforeWaitingOnTheTerminal",
       Ends::terminal,
       {send("1\nab\n"), send("xaby" + kEofKey), arrive("xy"), send("\n"), arrive("\n"),
        send(kEofKey)}},
      // The key ends the second line, which writes nothing, and the third is
      // still read; a line ended by the key, then more groups after it; at a
      // count the key ends the run.
      {"TerminalIsAskedAgainAfterAnEndOfFileKey",
       Ends::terminal,
       {send("3\nab\nxab\n"), arrive("x\n"), send(kEofKey), send("yab\n"), arrive("y\n"),
        send("2\nab\n"), send(kEofKey), send("zab\n1\nab\nwab\n"), arrive("z\nw\n"),
        send(kEofKey)}},
      // An end-of-file key that fails a match which only reached the
      // recurrence of the first byte: no fallback applies, so the key ends
      // the line, and the terminal is asked again for the next one.
      {"EndOfFileKeyFailingAMatch",
       Ends::terminal,
       {send("2\naba\n"), send("ab" + kEofKey), holdBack(), send(kEofKey), arrive("ab"),
        send("c\n"), arrive("c\n"), send("1\nq\n"), send("zq" + kEofKey), arrive("z"),
        send(kEofKey + kEofKey)}},
  };
}

// A child running the program with standard input and output each either
// a pipe or one pseudo-terminal.
struct Child {
  pid_t pid = -1;
  int master = -1;  // the terminal's other side, when there is one
  int toInput = -1;
  int fromOutput = -1;
  int inputWriter() const { return toInput >= 0 ? toInput : master; }
  int outputReader() const { return fromOutput >= 0 ? fromOutput : master; }
};

Child spawn(Ends ends) {
  const bool inputTerminal = ends == Ends::terminal;
  const bool outputTerminal = ends != Ends::pipes;
  Child c;
  int slave = -1;
  if (inputTerminal || outputTerminal) {
    EXPECT_EQ(::openpty(&c.master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);   // what is typed is not echoed back
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // a newline stays a newline
    ::tcsetattr(slave, TCSANOW, &t);
  }
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (!inputTerminal) {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  }
  if (!outputTerminal) {
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  }
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ChildPlan plan;
  plan.argv = {CENSOR_BINARY};
  plan.in = inputTerminal ? slave : in[0];
  plan.out = outputTerminal ? slave : out[1];
  plan.err = devnull;
  plan.alarmSeconds = 60;
  c.pid = startChild(plan);
  EXPECT_GT(c.pid, 0);
  for (int fd : {slave, in[0], out[1], devnull}) {
    if (fd >= 0) ::close(fd);
  }
  c.toInput = in[1];
  c.fromOutput = out[0];
  return c;
}

// Reads until `want` bytes arrived or `ms` milliseconds passed.
std::string receive(int fd, std::size_t want, int ms) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The write calls of the child so far, from the kernel's count; -1 when
// the kernel does not say.
long writeCalls(const Child& c) {
  const std::string path = "/proc/" + std::to_string(c.pid) + "/io";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  long calls = -1;
  char key[32];
  long value = 0;
  while (std::fscanf(f, "%31s %ld", key, &value) == 2) {
    if (std::string(key) == "syscw:") calls = value;
  }
  std::fclose(f);
  return calls;
}

int finish(Child& c) {
  if (c.toInput >= 0) ::close(c.toInput);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  if (c.master >= 0) ::close(c.master);
  if (c.fromOutput >= 0) ::close(c.fromOutput);
  return status;
}

// A failing case is named by its name, not its bytes.
void PrintTo(const HandOverCase& c, std::ostream* os) {
  *os << c.name;
}

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, Run) {
  const HandOverCase& t = GetParam();
  Child c = spawn(t.ends);
  bool noWriteCount = false;
  const std::vector<Step>& steps = t.steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& s = steps[i];
    switch (s.what) {
      case Do::send:
        EXPECT_EQ(::write(c.inputWriter(), s.bytes.data(), s.bytes.size()),
                  static_cast<ssize_t>(s.bytes.size()));
        break;
      case Do::arrive:
        EXPECT_EQ(receive(c.outputReader(), s.bytes.size(), 10000), s.bytes);
        break;
      case Do::holdBack:
        EXPECT_EQ(receive(c.outputReader(), 1, 300), "");
        break;
      case Do::writeAtMost: {
        const long calls = writeCalls(c);
        noWriteCount = calls < 0;
        if (!noWriteCount) {
          EXPECT_LE(calls, s.most);
        }
        break;
      }
    }
  }
  const int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (noWriteCount) GTEST_SKIP() << "no write count in /proc here";
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOver, testing::ValuesIn(handOverCases()),
                         [](const testing::TestParamInfo<HandOverCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace

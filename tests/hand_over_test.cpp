// When output is handed over: whatever is decided, before every wait for
// input, with a write per buffer rather than per group; per line on a
// terminal; never the bytes held back; and a terminal is asked again after
// an end-of-file key.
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

namespace {

constexpr char kEndOfFileKey = 0x04;  // VEOF on a fresh terminal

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

Child spawn(bool inputTerminal, bool outputTerminal) {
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
    EXPECT_EQ(::pipe(in), 0);
  }
  if (!outputTerminal) {
    EXPECT_EQ(::pipe(out), 0);
  }
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(inputTerminal ? slave : in[0], 0);
    ::dup2(outputTerminal ? slave : out[1], 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::closefrom(3);
    ::alarm(60);
    ::execl(CENSOR_BINARY, CENSOR_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (slave >= 0) ::close(slave);
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  c.toInput = in[1];
  c.fromOutput = out[0];
  return c;
}

void send(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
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

// Arrives promptly (the generous limit only keeps a broken build from hanging).
std::string expectArrives(const Child& c, const std::string& bytes) {
  return receive(c.outputReader(), bytes.size(), 10000);
}

// Nothing arrives while the filter waits for more input.
std::string expectHeldBack(const Child& c) {
  return receive(c.outputReader(), 1, 300);
}

int finish(Child& c) {
  if (c.toInput >= 0) ::close(c.toInput);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  if (c.master >= 0) ::close(c.master);
  if (c.fromOutput >= 0) ::close(c.fromOutput);
  return status;
}

// A writer that waits for the output of what it sent gets it before it
// sends more: a group, a line of a group it splits, the decided part of a
// line; the bytes that may still belong to an occurrence stay back.
TEST(HandOver, PipesGetWhatIsDecidedBeforeEachWait) {
  Child c = spawn(false, false);
  send(c.inputWriter(), "2\nab\nxaby\n");
  EXPECT_EQ(expectArrives(c, "xy\n"), "xy\n");
  send(c.inputWriter(), "zza");
  EXPECT_EQ(expectArrives(c, "zz"), "zz");
  EXPECT_EQ(expectHeldBack(c), "");
  send(c.inputWriter(), "b\n");
  EXPECT_EQ(expectArrives(c, "\n"), "\n");
  send(c.inputWriter(), "1\nab\nqab\n");
  EXPECT_EQ(expectArrives(c, "q\n"), "q\n");
  int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The write calls of the child so far, from the kernel's count.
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

// Many groups that arrive together go out together: the number of writes
// follows the reads, not the groups.
TEST(HandOver, ManyGroupsTakeFewWrites) {
  for (int groups : {10, 3000}) {
    Child c = spawn(false, false);
    std::string input;
    std::string output;
    for (int g = 0; g < groups; ++g) {
      const std::string n = std::to_string(g);
      input += "1\nab\nx";
      input += n;
      input += "aby\n";
      output += 'x';
      output += n;
      output += "y\n";
    }
    send(c.inputWriter(), input);
    EXPECT_EQ(expectArrives(c, output), output);
    const long calls = writeCalls(c);
    if (calls < 0) GTEST_SKIP() << "no write count in /proc here";
    EXPECT_LE(calls, 8) << groups << " groups";
    finish(c);
  }
}

TEST(HandOver, TerminalGetsEachLine) {
  Child c = spawn(false, true);
  send(c.inputWriter(), "4\nab\nxaby\n");
  EXPECT_EQ(expectArrives(c, "xy\n"), "xy\n");
  // What is decided of a partial line goes out before the wait; the held
  // back a does not.
  send(c.inputWriter(), "wa");
  EXPECT_EQ(expectArrives(c, "w"), "w");
  EXPECT_EQ(expectHeldBack(c), "");
  send(c.inputWriter(), "bw\n");
  EXPECT_EQ(expectArrives(c, "w\n"), "w\n");
  // A line that ends with held-back text written before its newline, and
  // more lines of the group to come.
  send(c.inputWriter(), "aab\n");
  EXPECT_EQ(expectArrives(c, "a\n"), "a\n");
  int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HandOver, PartialLineBeforeWaitingOnTheTerminal) {
  Child c = spawn(true, true);
  send(c.inputWriter(), "1\nab\n");
  // The end-of-file key after text hands "xaby" over without a newline.
  send(c.inputWriter(), std::string("xaby") + kEndOfFileKey);
  EXPECT_EQ(expectArrives(c, "xy"), "xy");
  send(c.inputWriter(), "\n");
  EXPECT_EQ(expectArrives(c, "\n"), "\n");
  send(c.inputWriter(), std::string(1, kEndOfFileKey));
  int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HandOver, TerminalIsAskedAgainAfterAnEndOfFileKey) {
  Child c = spawn(true, true);
  send(c.inputWriter(), "3\nab\nxab\n");
  EXPECT_EQ(expectArrives(c, "x\n"), "x\n");
  // The key ends the second line, which writes nothing; the third is still read.
  send(c.inputWriter(), std::string(1, kEndOfFileKey));
  send(c.inputWriter(), "yab\n");
  EXPECT_EQ(expectArrives(c, "y\n"), "y\n");
  // A line ended by the key, then more groups after it.
  send(c.inputWriter(), "2\nab\n");
  send(c.inputWriter(), std::string(1, kEndOfFileKey));
  send(c.inputWriter(), "zab\n1\nab\nwab\n");
  EXPECT_EQ(expectArrives(c, "z\nw\n"), "z\nw\n");
  // At a count the key ends the run.
  send(c.inputWriter(), std::string(1, kEndOfFileKey));
  int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// An end-of-file key that fails a match which only reached the recurrence
// of the first byte: no fallback applies, so the key ends the line, and the
// terminal is asked again for the next one.
TEST(HandOver, EndOfFileKeyFailingAMatch) {
  Child c = spawn(true, true);
  send(c.inputWriter(), "2\naba\n");
  send(c.inputWriter(), std::string("ab") + kEndOfFileKey);
  EXPECT_EQ(expectHeldBack(c), "");
  send(c.inputWriter(), std::string(1, kEndOfFileKey));
  EXPECT_EQ(expectArrives(c, "ab"), "ab");
  send(c.inputWriter(), "c\n");
  EXPECT_EQ(expectArrives(c, "c\n"), "c\n");
  send(c.inputWriter(), "1\nq\n");
  send(c.inputWriter(), std::string("zq") + kEndOfFileKey);
  EXPECT_EQ(expectArrives(c, "z"), "z");
  send(c.inputWriter(), std::string(2, kEndOfFileKey));
  int status = finish(c);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

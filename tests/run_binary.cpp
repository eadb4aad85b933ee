/*
 * Starts the program as a child, serves its input, output and error streams from a single poll
 * loop, and reaps it once they are all closed. The checks below build on that: each case runs
 * through both the program and the model, and both outputs are compared with the same expected
 * text.
 */
#include "run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "child.h"
#include "model.h"

namespace {

void makePipe(int fds[2]) {
  // Close-on-exec keeps stray pipe ends out of the child: if it held the write end of its own
  // input, it would never see that input end.
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
}

}  // namespace

RunResult runCensor(const std::string& input, const RunSetup& setup) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (setup.stdinFd < 0) makePipe(in);
  if (setup.stdoutFd < 0 && !setup.closeStdout) makePipe(out);
  makePipe(err);
  if (setup.nonblockingInput && in[0] >= 0) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  if (setup.nonblockingOutput && out[1] >= 0) ::fcntl(out[1], F_SETFL, O_NONBLOCK);

  ChildPlan child;
  child.argv = {CENSOR_BINARY};
  child.in = setup.stdinFd >= 0 ? setup.stdinFd : in[0];
  // A closed standard output takes precedence over a given descriptor.
  child.out = setup.closeStdout ? kClosed : setup.stdoutFd >= 0 ? setup.stdoutFd : out[1];
  child.err = err[1];
  child.ignoreSigpipe = setup.ignoreSigpipe;
  child.addressSpace = setup.addressSpace;
  child.alarmSeconds = 60;
  const pid_t pid = startChild(child);
  if (pid < 0) std::abort();

  // The parent must drop its copies of the child's ends. With a write end still open here, the
  // output and error pipes would never report their end and the loop below would not finish; with
  // the input's read end open, writing to a child that has gone would not fail.
  if (in[0] >= 0) ::close(in[0]);
  if (out[1] >= 0) ::close(out[1]);
  ::close(err[1]);
  if (out[0] >= 0 && setup.closeOutputEarly) {
    ::close(out[0]);
    out[0] = -1;
  }
  int inFd = in[1];
  // POLLOUT promises some room, not enough for the whole input. A blocking write could sleep while
  // the child is itself stuck on a full output pipe, and neither would move again.
  if (inFd >= 0) ::fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (inFd >= 0 && input.empty()) {
    ::close(inFd);
    inFd = -1;
  }

  RunResult result;
  std::size_t written = 0;
  int outFd = out[0];
  int errFd = err[0];
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    // The array holds only the descriptors still open, so each one's place in it can change from
    // round to round and is noted here.
    int inSlot = -1;
    int outSlot = -1;
    int errSlot = -1;
    if (inFd >= 0) {
      inSlot = n;
      fds[n++] = {inFd, POLLOUT, 0};
    }
    if (outFd >= 0) {
      outSlot = n;
      fds[n++] = {outFd, POLLIN, 0};
    }
    if (errFd >= 0) {
      errSlot = n;
      fds[n++] = {errFd, POLLIN, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    if (inSlot >= 0 && fds[inSlot].revents != 0) {
      std::size_t left = input.size() - written;
      if (setup.feedChunk > 0 && left > setup.feedChunk) left = setup.feedChunk;
      ssize_t w = ::write(inFd, input.data() + written, left);
      if (w > 0) written += static_cast<std::size_t>(w);
      // A child that no longer reads makes the write fail; the rest of the input then counts as
      // written, so that the descriptor is closed and the loop can end.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written == input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    char buf[65536];
    auto drain = [&](int slot, int& fd, std::string& into) {
      // Tests for any event, not just POLLIN: a hang-up may be reported alone, and the read that
      // follows then returns 0 and closes the descriptor.
      if (slot < 0 || fds[slot].revents == 0) return;
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(outSlot, outFd, result.out);
    drain(errSlot, errFd, result.err);
  }
  while (::waitpid(pid, &result.waitStatus, 0) < 0 && errno == EINTR) {
  }
  return result;
}

namespace {

// Outputs of many kilobytes are compared, not printed.
void expectOutput(const char* who, const std::string& got, const std::string& expected) {
  if (expected.size() <= 200 && got.size() <= 200) {
    EXPECT_EQ(got, expected) << who;
  } else {
    EXPECT_TRUE(got == expected) << who << " wrote " << got.size() << " bytes, " << expected.size()
                                 << " expected";
  }
}

void expectProgramAndModel(const std::string& input, const std::string& expected) {
  const RunResult r = runCensor(input);
  expectOutput("the program", r.out, expected);
  expectOutput("the model", modelFilter(input), expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exitStatus(r), 0);
}

// A long line is named by its start and its length.
std::string shortened(const std::string& text) {
  if (text.size() <= 40) return text;
  return text.substr(0, 40) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

void expectFiltered(const FilterCase& c) {
  SCOPED_TRACE(c.name);
  expectProgramAndModel(c.input, c.expected);
}

void expectLines(std::initializer_list<LineCase> cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(shortened(c.pattern) + " / " + shortened(c.line));
    // The count is fixed at 1, so a newline inside the pattern or the line would add a line that
    // the count does not cover.
    expectProgramAndModel("1\n" + c.pattern + "\n" + c.line + "\n", c.result + "\n");
  }
}

int exitStatus(const RunResult& r) {
  // A child ended by a signal, such as the alarm, gives -1 and so fails a comparison with 0.
  return WIFEXITED(r.waitStatus) ? WEXITSTATUS(r.waitStatus) : -1;
}

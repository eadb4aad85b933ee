#include "runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "child.h"

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Every descriptor the benchmark opens is closed on exec, so that a child
// holds only its standard input and output and a pipe ends when its
// writer exits.
int openFile(const std::string& path, int flags) {
  return open(path.c_str(), flags | O_CLOEXEC, 0644);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe openPipe() {
  int fds[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {fds[0], fds[1]};
}

// The one way the benchmark starts a process: argv with standard input and
// output on the given descriptors. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
  return startChild({.argv = argv, .in = in, .out = out});
}

struct Exit {
  int status = -1;  // the exit status, or -1 when killed or never started
  long peakKiB = 0;
};

Exit reap(pid_t pid) {
  Exit e;
  if (pid < 0) return e;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return e;
  e.peakKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  return e;
}

void closeAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

RunOutcome runOnce(const RunPlan& run) {
  const double start = now();
  int in = -1;
  pid_t generator = -1;
  if (run.generator.empty()) {
    in = openFile(run.input, O_RDONLY);
  } else {
    const int nothing = openFile("/dev/null", O_RDONLY);
    const Pipe feed = openPipe();
    generator = spawn(run.generator, nothing, feed.write);
    closeAll({nothing, feed.write});
    in = feed.read;
  }
  const int out = openFile(run.output, O_WRONLY | O_CREAT | O_TRUNC);
  pid_t command = -1;
  pid_t cat = -1;
  if (run.throughCat) {
    const Pipe pipe = openPipe();
    command = spawn(run.command, in, pipe.write);
    cat = spawn({"cat"}, pipe.read, out);
    closeAll({pipe.read, pipe.write});
  } else {
    command = spawn(run.command, in, out);
  }
  closeAll({in, out});
  const Exit c = reap(command);
  const Exit k = run.throughCat ? reap(cat) : Exit{0, 0};
  const Exit g = run.generator.empty() ? Exit{0, 0} : reap(generator);
  RunOutcome r;
  r.seconds = now() - start;
  r.peakKiB = c.peakKiB;
  r.status = c.status;
  r.ok = in >= 0 && out >= 0 && c.status == 0 && k.status == 0 && g.status == 0;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

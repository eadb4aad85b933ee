#include "child.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

// The peak resident memory the kernel reports for a child counts what the
// child held before its exec. A fork copies only the page tables of this
// process's own data, a few hundred KiB, below every program the benchmark
// measures; a vfork-style start (posix_spawn) would count this whole
// process instead.
pid_t startChild(const ChildPlan& plan) {
  std::vector<char*> args;
  args.reserve(plan.argv.size() + 1);
  for (const std::string& a : plan.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;

  // From here on only calls that are safe between fork and exec.
  int from[3] = {plan.in, plan.out, plan.err};
  // A descriptor that is itself 0, 1 or 2 is moved out of the way first, so
  // that setting one standard descriptor cannot overwrite the source of another.
  for (int target = 0; target < 3; ++target) {
    if (from[target] >= 0 && from[target] < 3 && from[target] != target) {
      from[target] = ::fcntl(from[target], F_DUPFD, 3);
    }
  }
  for (int target = 0; target < 3; ++target) {
    if (from[target] == kClosed) {
      ::close(target);
    } else if (from[target] == target) {
      ::fcntl(target, F_SETFD, 0);  // kept open across the exec
    } else if (from[target] >= 0) {
      ::dup2(from[target], target);
    }
  }
  ::closefrom(3);
  ::signal(SIGPIPE, plan.ignoreSigpipe ? SIG_IGN : SIG_DFL);
  if (plan.addressSpace > 0) {
    const rlimit limit{plan.addressSpace, plan.addressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (plan.alarmSeconds > 0) ::alarm(plan.alarmSeconds);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

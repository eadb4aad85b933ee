#pragma once

// The one way the tests and the benchmark start a program: a forked child
// with its standard descriptors set, then exec.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// For a standard descriptor of the child: keep the parent's, or close it.
inline constexpr int kInherit = -1;
inline constexpr int kClosed = -2;

struct ChildPlan {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no slash
  int in = kInherit;              // a descriptor of this process, kInherit or kClosed
  int out = kInherit;
  int err = kInherit;
  bool ignoreSigpipe = false;    // SIGPIPE ignored, else its default action
  std::size_t addressSpace = 0;  // bytes of address space it may use (0: no limit)
  unsigned alarmSeconds = 0;     // killed by SIGALRM after this long (0: never)
};

// Starts the child and returns its pid, or -1 when it cannot be forked. The
// child holds descriptors 0, 1 and 2 only. A child that cannot set its limit
// exits with status 126, one whose program cannot be run with 127.
pid_t startChild(const ChildPlan& plan);

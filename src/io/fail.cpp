#include "io/fail.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace censor {

void failRunBecause(const char* what, const char* reason) {
  // Built without allocating, since memory may be what ran out; one write,
  // so that the line arrives whole. If standard error is gone too there is
  // no one left to tell.
  char line[512];
  int n = std::snprintf(line, sizeof line, "censor: %s: %s\n", what, reason);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) >= sizeof line) {
    n = static_cast<int>(sizeof line) - 1;
    line[n - 1] = '\n';
  }
  ssize_t ignored = ::write(2, line, static_cast<std::size_t>(n));
  (void)ignored;
  std::exit(1);
}

void failRun(const char* what, int error) {
  failRunBecause(what, std::strerror(error));
}

}  // namespace censor

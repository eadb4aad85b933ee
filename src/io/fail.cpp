#include "io/fail.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

void failRun(const char* what, int error) {
  std::string line = "censor: ";
  line += what;
  line += ": ";
  line += std::strerror(error);
  line += '\n';
  // One write, so that the line arrives whole; if standard error is gone
  // too there is no one left to tell.
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  std::exit(1);
}

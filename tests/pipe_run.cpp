#include "pipe_run.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "driver.h"

using namespace censor;

std::string filterOverPipes(const std::string& input, std::size_t chunk) {
  // The filter may stop reading before the feeder is done; the feeder then
  // sees an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      std::size_t part = input.size() - done;
      if (chunk > 0 && part > chunk) part = chunk;
      ssize_t n = ::write(in[1], input.data() + done, part);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  });
  std::string output;
  std::thread collector([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
      output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  });
  runDescriptors(in[0], out[1]);
  ::close(out[1]);
  ::close(in[0]);
  feeder.join();
  collector.join();
  return output;
}

/*
 * Drives the filter inside the test process and returns the bytes it wrote as a string. One route
 * feeds and collects through threads, so the input may be larger than a pipe holds; the packet
 * route fills the pipe before the filter starts, and so first works out whether the input fits.
 * The pipeline route uses files in memory at both ends.
 */
#include "pipe_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "driver.h"
#include "parallel/pipeline.h"

using namespace censor;

std::string filterOverPipes(const std::string& input, std::size_t chunk) {
  // The filter may stop reading before the feeder is done; the feeder then
  // sees an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  // Feeding needs its own thread because a pipe holds a limited number of bytes: a larger input
  // blocks the writer until the filter reads. Closing the write end lets the filter see the end of
  // its input.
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
  // The closes after this call must come before the joins: the collector reads 0 only once no
  // write end is open, and a feeder blocked on a full pipe gets its error once the read end is
  // gone.
  runDescriptors(in[0], out[1]);
  ::close(out[1]);
  ::close(in[0]);
  feeder.join();
  collector.join();
  return output;
}

std::string filterInPieces(const std::string& input, std::size_t chunk) {
  // A pipe in packet mode: every write of up to PIPE_BUF bytes is a packet
  // of its own, which takes one of the pipe's pages, and a read returns at
  // most one packet.
  constexpr std::size_t kPacketMostBytes = PIPE_BUF;
  constexpr int kMostRoom = 1 << 20;  // what a user may give a pipe by default
  int in[2];
  if (::pipe2(in, O_DIRECT | O_CLOEXEC) != 0) std::abort();
  int room = ::fcntl(in[1], F_SETPIPE_SZ, kMostRoom);
  if (room < 0) room = ::fcntl(in[1], F_GETPIPE_SZ);
  const std::size_t packets =
      static_cast<std::size_t>(room) / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t packet = chunk == 0 || chunk > kPacketMostBytes ? kPacketMostBytes : chunk;
  // Rounds up so that the pieces fit. With 256 packets, a chunk of 100 and 100000 bytes of input,
  // only 25600 bytes would fit, so the packet becomes 100255 / 256 = 391 bytes, and 256 of those
  // hold 100096.
  if (input.size() > packets * packet) packet = (input.size() + packets - 1) / packets;
  if (packet > kPacketMostBytes) {
    ::close(in[0]);
    ::close(in[1]);
    return filterOverPipes(input, chunk);
  }
  // Nothing reads yet, so a write to a full pipe would wait for ever; the sizing above prevents
  // that.
  for (std::size_t done = 0; done < input.size(); done += packet) {
    const std::size_t part = std::min(packet, input.size() - done);
    if (::write(in[1], input.data() + done, part) != static_cast<ssize_t>(part)) std::abort();
  }
  ::close(in[1]);
  const int out = ::memfd_create("censor-output", MFD_CLOEXEC);
  if (out < 0) std::abort();
  runDescriptors(in[0], out);
  ::close(in[0]);
  std::string output(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)), '\0');
  if (::pread(out, output.data(), output.size(), 0) != static_cast<ssize_t>(output.size())) {
    std::abort();
  }
  ::close(out);
  return output;
}

std::string filterThroughPipeline(const std::string& input, const PipelineShape& shape,
                                  std::string* failure) {
  const int in = ::memfd_create("censor-input", MFD_CLOEXEC);
  const int out = ::memfd_create("censor-output", MFD_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) std::abort();
  ::lseek(in, 0, SEEK_SET);
  try {
    runPipeline(in, out, shape);
  } catch (const std::exception& e) {
    // The string is assigned only after a throw; otherwise it keeps what the caller had in it.
    if (failure == nullptr) {
      std::fprintf(stderr, "the pipeline failed: %s\n", e.what());
      std::abort();
    }
    *failure = e.what();
  }
  ::close(in);
  std::string output(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)), '\0');
  if (::pread(out, output.data(), output.size(), 0) != static_cast<ssize_t>(output.size())) {
    std::abort();
  }
  ::close(out);
  return output;
}

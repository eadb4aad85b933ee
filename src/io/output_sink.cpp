#include "io/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/fail.h"

namespace {

constexpr std::size_t kOutputBufferBytes = 128 * 1024;

// A non-blocking descriptor that is full: wait until it takes bytes again.
void waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) failRun("write error", errno);
  }
}

}  // namespace

OutputSink openOutput(int fd) {
  OutputSink out;
  out.fd = fd;
  out.handOverLines = ::isatty(fd) == 1;
  out.buffer.resize(kOutputBufferBytes);
  return out;
}

void flush(OutputSink& out) {
  std::size_t done = 0;
  while (done < out.used) {
    ssize_t n = ::write(out.fd, out.buffer.data() + done, out.used - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitWritable(out.fd);
    } else {
      // A write that takes nothing and reports nothing would loop forever.
      failRun("write error", n < 0 ? errno : EIO);
    }
  }
  out.used = 0;
}

void append(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  const unsigned char* const start = bytes;
  const std::size_t total = n;
  while (n > 0) {
    std::size_t room = out.buffer.size() - out.used;
    std::size_t part = n < room ? n : room;
    std::memcpy(out.buffer.data() + out.used, bytes, part);
    out.used += part;
    bytes += part;
    n -= part;
    if (out.used == out.buffer.size()) flush(out);
  }
  if (out.handOverLines && total > 0 && std::memchr(start, '\n', total) != nullptr) flush(out);
}

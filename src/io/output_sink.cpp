#include "io/output_sink.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <censor/error.h>

namespace censor {

namespace {

constexpr std::size_t kOutputBufferBytes = std::size_t{128} * 1024;

[[noreturn]] void failWrite(int error) {
  throw Error(std::string("write error: ") + std::strerror(error), error);
}

// A non-blocking descriptor that is full: wait until it takes bytes again.
void waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) failWrite(errno);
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

OutputSink openOutput(void (*deliver)(void* to, const unsigned char* bytes, std::size_t n),
                      void* to) {
  OutputSink out;
  out.deliver = deliver;
  out.to = to;
  out.buffer.resize(kOutputBufferBytes);
  return out;
}

namespace {

// Hands n bytes to the descriptor, completing partial writes.
void writeAll(int fd, const unsigned char* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitWritable(fd);
    } else {
      // A write that takes nothing and reports nothing would loop forever.
      failWrite(w < 0 ? errno : EIO);
    }
  }
}

// Hands n bytes over to where the output goes.
void handOver(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  out.broken = true;  // until the bytes are all out
  if (out.deliver != nullptr) {
    out.deliver(out.to, bytes, n);
  } else {
    writeAll(out.fd, bytes, n);
  }
  out.broken = false;
}

}  // namespace

void flush(OutputSink& out) {
  if (out.used == 0) return;
  handOver(out, out.buffer.data(), out.used);
  out.used = 0;
}

void writePrefixRepeated(OutputSink& out, const unsigned char* bytes, std::size_t n,
                         std::size_t times) {
  if (times == 1 || n == 0) {
    for (; times > 0; --times) append(out, bytes, n);
    return;
  }
  // Whole copies fill the buffer's free room, but for the one byte it always
  // keeps: the first from the bytes, the rest doubling from what the buffer
  // already holds.
  while (times > 0) {
    std::size_t room = (out.buffer.size() - 1 - out.used) / n;
    if (room == 0) {
      flush(out);
      room = (out.buffer.size() - 1) / n;
      if (room == 0) {  // a prefix longer than the buffer
        append(out, bytes, n);
        --times;
        continue;
      }
    }
    const std::size_t copies = times < room ? times : room;
    unsigned char* const start = out.buffer.data() + out.used;
    if (n == 1) {
      std::memset(start, bytes[0], copies);
    } else {
      std::memcpy(start, bytes, n);
      for (std::size_t done = 1; done < copies;) {
        const std::size_t more = done < copies - done ? done : copies - done;
        std::memcpy(start + done * n, start, more * n);
        done += more;
      }
    }
    out.used += copies * n;
    times -= copies;
  }
}

void appendSlow(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  // The buffer is filled before it goes out, so that output leaves in whole
  // buffers, as few writes as there are reads of input or fewer; only what
  // would fill a whole empty buffer goes out as it is.
  for (;;) {
    const std::size_t room = out.buffer.size() - 1 - out.used;
    if (n <= room) break;
    std::memcpy(out.buffer.data() + out.used, bytes, room);
    out.used += room;
    bytes += room;
    n -= room;
    flush(out);
    if (n >= out.buffer.size()) {
      handOver(out, bytes, n);
      return;
    }
  }
  if (n > 0) std::memcpy(out.buffer.data() + out.used, bytes, n);
  out.used += n;
  if (out.handOverLines && std::memchr(bytes, '\n', n) != nullptr) flush(out);
}

}  // namespace censor

#include "io/output_sink.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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

OutputSink openCollector(std::vector<unsigned char> buffer, std::size_t expected) {
  OutputSink out;
  out.collects = true;
  out.buffer = std::move(buffer);
  // The sink keeps room for one more byte, and short spans are copied
  // kPaddedCopyBytes at a time.
  if (out.buffer.size() < expected + kPaddedCopyBytes + 1) {
    out.buffer.resize(expected + kPaddedCopyBytes + 1);
  }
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

// Hands the bytes a[0, na) and then b[0, nb) to the descriptor in as few
// writes as it takes, completing partial writes.
void writeAll(int fd, const unsigned char* a, std::size_t na, const unsigned char* b,
              std::size_t nb) {
  iovec parts[2] = {{const_cast<unsigned char*>(a), na}, {const_cast<unsigned char*>(b), nb}};
  iovec* next = parts;
  int left = 2;
  while (left > 0 && next->iov_len == 0) {  // nothing to write of it
    ++next;
    --left;
  }
  while (left > 0) {
    const ssize_t w = ::writev(fd, next, left);
    if (w > 0) {
      auto done = static_cast<std::size_t>(w);
      while (left > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + done;
        next->iov_len -= done;
      }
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

// Hands a[0, na) and then b[0, nb) over to where the output goes.
void handOver(OutputSink& out, const unsigned char* a, std::size_t na,
              const unsigned char* b = nullptr, std::size_t nb = 0) {
  out.broken = true;  // until the bytes are all out
  if (out.deliver != nullptr) {
    if (na > 0) out.deliver(out.to, a, na);
    if (nb > 0) out.deliver(out.to, b, nb);
  } else {
    writeAll(out.fd, a, na, b, nb);
  }
  out.broken = false;
}

// A collecting sink's buffer, doubled. Kept out of line: it is rarely
// needed, and flush, which the line censor's loops call, stays small.
[[gnu::noinline, gnu::cold]] void makeRoom(OutputSink& out, std::size_t n) {
  std::size_t size = out.buffer.size();
  while (size - out.used <= n + kPaddedCopyBytes) size *= 2;
  out.buffer.resize(size);
}

}  // namespace

void flush(OutputSink& out) {
  if (out.collects) {
    makeRoom(out, 0);
    return;
  }
  if (out.used == 0) return;
  handOver(out, out.buffer.data(), out.used);
  out.used = 0;
}

void makeRoomFor(OutputSink& out, std::size_t n) {
  if (out.buffer.size() - out.used >= n) return;
  if (out.collects) {
    makeRoom(out, n);
    return;
  }
  flush(out);
  assert(out.buffer.size() - out.used >= n);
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
      room = (out.buffer.size() - 1 - out.used) / n;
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

[[gnu::noinline]] void appendSlow(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  if (out.collects) {
    if (out.buffer.size() - out.used <= n + kPaddedCopyBytes) makeRoom(out, n);
    if (n > 0) std::memcpy(out.buffer.data() + out.used, bytes, n);
    out.used += n;
    return;
  }
  // A span of half a buffer or more goes out as it is, with what is
  // buffered before it, in one write: it is not copied, and there are still
  // no more writes than reads of input.
  if (n >= kDirectBytes) {
    handOver(out, out.buffer.data(), out.used, bytes, n);
    out.used = 0;
    return;
  }
  // Shorter spans fill the buffer before it goes out, so that output leaves
  // in whole buffers.
  const std::size_t room = out.buffer.size() - 1 - out.used;
  if (n > room) {
    std::memcpy(out.buffer.data() + out.used, bytes, room);
    out.used += room;
    bytes += room;
    n -= room;
    flush(out);
  }
  if (n > 0) std::memcpy(out.buffer.data() + out.used, bytes, n);
  out.used += n;
  if (out.handOverLines && std::memchr(bytes, '\n', n) != nullptr) flush(out);
}

}  // namespace censor

#include "io/input_source.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/fail.h"

namespace censor {

namespace {

bool isCountSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool isDigit(int c) {
  return c >= '0' && c <= '9';
}

[[noreturn]] void failRead(InputSource& in, int error) {
  if (in.output != nullptr) flush(*in.output);
  failRun("read error", error);
}

// A non-blocking descriptor with nothing to read: wait until it has some.
void waitReadable(InputSource& in) {
  pollfd p{in.fd, POLLIN, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) failRead(in, errno);
  }
}

}  // namespace

InputSource openInput(int fd, OutputSink& output) {
  InputSource in;
  in.fd = fd;
  in.isTerminal = ::isatty(fd) == 1;
  in.buffer.resize(kInputBufferBytes);
  const auto base = reinterpret_cast<std::uintptr_t>(in.buffer.data()) + kHeadroomBytes;
  in.readAt = kHeadroomBytes + (kReadAlignBytes - base % kReadAlignBytes) % kReadAlignBytes;
  in.output = &output;
  return in;
}

int refill(InputSource& in) {
  // Whatever is decided goes out before the filter may wait: a co-process
  // that sends a group and waits for its output gets it, and a file of many
  // groups still takes only a write per buffer.
  if (in.output != nullptr && in.output->used > 0) flush(*in.output);
  in.pos = in.readAt;
  in.end = in.readAt;
  ++in.rewrites;
  for (;;) {
    ssize_t n = ::read(in.fd, in.buffer.data() + in.readAt, kReadBytes);
    if (n > 0) {
      in.endReported = false;
      in.end = in.readAt + static_cast<std::size_t>(n);
      return in.buffer[in.pos++];
    }
    if (n == 0) {
      in.endReported = true;
      return END_OF_INPUT;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitReadable(in);
      continue;
    }
    failRead(in, errno);
  }
}

void pushBackSpan(InputSource& in, const unsigned char* bytes, std::size_t n) {
  if (in.pushback.empty() && in.pos >= n) {
    in.pos -= n;
    std::memmove(in.buffer.data() + in.pos, bytes, n);
    ++in.rewrites;
    return;
  }
  for (std::size_t i = n; i > 0; --i) pushBack(in, bytes[i - 1]);
}

std::optional<std::int32_t> readCount(InputSource& in) {
  if (in.countInputEnded) return std::nullopt;
  int c = next(in);
  while (isCountSpace(c)) c = next(in);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = next(in);
  }
  if (c == END_OF_INPUT) {
    in.countInputEnded = true;
    return std::nullopt;
  }
  if (!isDigit(c)) return std::nullopt;
  // Every digit is read; past 2^31 the value only has to stay out of range.
  constexpr std::int64_t kBeyondRange = std::int64_t{1} << 31;
  std::int64_t value = 0;
  while (isDigit(c)) {
    if (value <= kBeyondRange) value = value * 10 + (c - '0');
    c = next(in);
  }
  if (c == END_OF_INPUT) {
    in.countInputEnded = true;
  } else {
    pushBack(in, static_cast<unsigned char>(c));
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void discardOne(InputSource& in) {
  if (in.countInputEnded) return;
  if (next(in) == END_OF_INPUT) in.countInputEnded = true;
}

}  // namespace censor

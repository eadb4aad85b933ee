#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace censor {

// The one buffered writer of the run's output. Flushed bytes go to a
// descriptor, every write checked (a failure throws Error), or to a
// function of the caller's; or they stay in the buffer, which grows to hold
// them, for its owner to take. When lines are handed over (a terminal),
// every newline hands the finished line over at once; otherwise the bytes
// go out in large blocks.
struct OutputSink {
  int fd = -1;
  // When set, flushed bytes go here instead of to fd.
  void (*deliver)(void* to, const unsigned char* bytes, std::size_t n) = nullptr;
  void* to = nullptr;
  // When set, nothing is handed over: buffer[0, used) is the output so far,
  // and a flush only makes room.
  bool collects = false;
  bool handOverLines = false;
  // A hand-over failed: what it held may be partly written, so it is never
  // handed over again.
  bool broken = false;
  std::vector<unsigned char> buffer;
  std::size_t used = 0;
};

// Output to a descriptor, handing over lines when it is a terminal.
OutputSink openOutput(int fd);
// Output kept in `buffer` (whose bytes it takes over), for its owner to take
// from buffer[0, used): room for `expected` bytes is made at once.
OutputSink openCollector(std::vector<unsigned char> buffer, std::size_t expected);
// Output to a function, called with each run of bytes flushed, in order.
OutputSink openOutput(void (*deliver)(void* to, const unsigned char* bytes, std::size_t n),
                      void* to);

// Hands every buffered byte to the descriptor, completing partial writes.
void flush(OutputSink& out);

// Makes the buffer's free room at least n bytes (n below the buffer's size
// where it does not grow): a collecting sink grows, any other is flushed
// where its room is short.
void makeRoomFor(OutputSink& out, std::size_t n);

// Spans from this size on (half the buffer) go out as they are, in one
// write with what is buffered before them.
inline constexpr std::size_t kDirectBytes = std::size_t{64} * 1024;

// Appends n bytes, in order: the buffer takes them, or, when they are large
// or would fill it, they go out through appendSlow. The buffer always keeps room for
// one more byte.
void appendSlow(OutputSink& out, const unsigned char* bytes, std::size_t n);
inline void append(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  if (n >= kDirectBytes || n >= out.buffer.size() - out.used || out.handOverLines) {
    appendSlow(out, bytes, n);
    return;
  }
  if (n > 0) std::memcpy(out.buffer.data() + out.used, bytes, n);
  out.used += n;
}

// Appends one byte.
inline void write(OutputSink& out, unsigned char byte) {
  out.buffer[out.used++] = byte;
  if (out.used == out.buffer.size() || (byte == '\n' && out.handOverLines)) {
    flush(out);
  }
}

// Appends n bytes from a place that can be read for kPaddedCopyBytes bytes
// from `bytes` on, whatever n (the input buffer, by its over-read margin):
// short spans are copied in one fixed-size move.
inline constexpr std::size_t kPaddedCopyBytes = 64;
inline void appendPadded(OutputSink& out, const unsigned char* bytes, std::size_t n) {
  if (n <= kPaddedCopyBytes && out.used + kPaddedCopyBytes < out.buffer.size() &&
      !out.handOverLines) {
    std::memcpy(out.buffer.data() + out.used, bytes, kPaddedCopyBytes);
    out.used += n;
    return;
  }
  append(out, bytes, n);
}

// Appends `times` copies of the first n bytes of a byte sequence that holds
// no newline (a run of equal pattern prefixes), in bulk.
void writePrefixRepeated(OutputSink& out, const unsigned char* bytes, std::size_t n,
                         std::size_t times);

}  // namespace censor

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/output_sink.h"

namespace censor {

// The value next() reports when nothing was given back and standard input
// reports its end. It equals no byte.
inline constexpr int END_OF_INPUT = -1;

// The input buffer: headroom for bytes given back, up to a page so that
// reads land page-aligned (they copy markedly faster), the bytes one read
// takes, and an over-read margin. Bytes from a span's start up to
// kPaddedCopyBytes on may be read though not used (appendPadded); a span
// starts at or before the end of what was read, so the margin keeps every such
// read inside the buffer.
inline constexpr std::size_t kHeadroomBytes = 4096;
inline constexpr std::size_t kReadAlignBytes = 4096;
inline constexpr std::size_t kReadBytes = std::size_t{128} * 1024;
inline constexpr std::size_t kOverReadMargin = 64;
inline constexpr std::size_t kInputBufferBytes =
    kHeadroomBytes + kReadAlignBytes + kReadBytes + kOverReadMargin;
static_assert(kOverReadMargin >= kPaddedCopyBytes,
              "a padded copy from a span's start must stay inside the input buffer");
static_assert(kInputBufferBytes - kOverReadMargin >= kHeadroomBytes + kReadAlignBytes + kReadBytes,
              "the margin must lie after the furthest place a read can fill");

// The one reader over standard input, shared by the count reader, the
// pattern reader and the line censor, with a store for bytes given back.
struct InputSource {
  int fd = 0;
  bool isTerminal = false;
  // The last read reported the end (cleared when bytes arrive again).
  bool endReported = false;
  // Set when the count reader meets the end; byte reads never look at it.
  bool countInputEnded = false;
  // Bytes read and not yet consumed are buffer[pos, end). Reads land after
  // some headroom, so that bytes given back usually fit in front of pos.
  std::vector<unsigned char> buffer;
  std::size_t readAt = 0;  // where reads land: page-aligned, after the headroom
  std::size_t pos = 0;
  std::size_t end = 0;
  // Counts the times the buffer's bytes are replaced: by a read, or by bytes
  // given back into it. What was found by scanning them holds until then.
  std::uint64_t rewrites = 0;
  // Given-back bytes that did not fit in front of pos, last in first out,
  // read before the buffer.
  std::vector<unsigned char> pushback;
  // The run's output: handed over before every read, so that whatever is
  // decided has gone out before the filter waits for more (and before a
  // read error ends the run).
  OutputSink* output = nullptr;
};

InputSource openInput(int fd, OutputSink& output);

// Reads the descriptor again; returns its first new byte or END_OF_INPUT.
int refill(InputSource& in);

// The next byte given back, else the next byte of input, else END_OF_INPUT.
// With nothing given back every call past the end asks the descriptor again.
inline int next(InputSource& in) {
  if (!in.pushback.empty()) {
    int c = in.pushback.back();
    in.pushback.pop_back();
    return c;
  }
  if (in.pos < in.end) return in.buffer[in.pos++];
  return refill(in);
}

// Places one byte in front of the remaining input. Consumed buffer space
// takes it when nothing else is waiting to be read again.
inline void pushBack(InputSource& in, unsigned char byte) {
  if (in.pushback.empty() && in.pos > 0) {
    in.buffer[--in.pos] = byte;
    ++in.rewrites;
  } else {
    in.pushback.push_back(byte);
  }
}

// Places n bytes in front of the remaining input, to be read in their order.
void pushBackSpan(InputSource& in, const unsigned char* bytes, std::size_t n);

// The fast path's view: the bytes that the next calls of next() would
// deliver straight from the buffer. Empty while given-back bytes wait in
// the store, or when the buffer is used up.
inline std::size_t bufferedCount(const InputSource& in) {
  return in.pushback.empty() ? in.end - in.pos : 0;
}
// The same bytes as positions in the buffer: buffer[pos, bufferedEnd).
inline std::size_t bufferedEnd(const InputSource& in) {
  return in.pos + bufferedCount(in);
}
inline const unsigned char* bufferedBytes(const InputSource& in) {
  return in.buffer.data() + in.pos;
}
// Consumes n of the buffered bytes, as n calls of next() would.
inline void consume(InputSource& in, std::size_t n) {
  in.pos += n;
}

// True once input that is not a terminal has reported its end and nothing
// is left to read: every further line would end at once, writing nothing.
inline bool inputExhausted(const InputSource& in) {
  return !in.isTerminal && in.endReported && in.pushback.empty() && in.pos == in.end;
}

// Reads a signed 32-bit group count: white space, an optional sign, decimal
// digits. The byte after the digits stays unread. Empty when the input ends
// first, no digit comes, or the value is out of range. What earlier groups
// wrote has gone out before it waits: every read hands the output over.
std::optional<std::int32_t> readCount(InputSource& in);

// Reads one byte and drops it (the byte that ends the count line).
void discardOne(InputSource& in);

}  // namespace censor

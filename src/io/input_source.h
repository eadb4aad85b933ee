#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/output_sink.h"

namespace censor {

// The value next() reports when nothing was given back, the buffer is used
// up and the input has reported its end. It equals no byte.
inline constexpr int END_OF_INPUT = -1;
// The value next() reports when nothing is left to read yet, but more may
// come: whoever feeds the input has to fill the buffer (fillArea, filled) or
// report the end (reportEnd) before reading goes on.
inline constexpr int NO_INPUT_YET = -2;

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

// The one reader of the run's input, shared by the count reader, the
// pattern reader and the line censor, with a store for bytes given back.
// It does not read anything itself: bytes are placed into its buffer by
// whoever feeds it (a descriptor, or text pushed in pieces), whenever
// everything before them has been consumed.
struct InputSource {
  // The input reported its end, and next() reports it once the buffer is
  // used up: every time when `endIsFinal` (a file or a closed pipe, or text
  // that was finished), else once (a terminal, where more may follow).
  bool endReported = false;
  bool endIsFinal = false;
  // Bytes not yet consumed are buffer[pos, end). Bytes are placed after
  // some headroom, so that bytes given back usually fit in front of pos.
  std::vector<unsigned char> buffer;
  std::size_t readAt = 0;  // where bytes are placed: page-aligned, after the headroom
  std::size_t pos = 0;
  std::size_t end = 0;
  // Counts the times the buffer's bytes are replaced: by a fill, or by bytes
  // given back into it. What was found by scanning them holds until then.
  std::uint64_t rewrites = 0;
  // Given-back bytes that did not fit in front of pos, last in first out,
  // read before the buffer.
  std::vector<unsigned char> pushback;
};

// An empty input with its buffer, awaiting its first bytes.
InputSource openInput();

// The value next() gives once the buffer and the store are used up.
int endOrWait(InputSource& in);

// The next byte given back, else the next byte of input, else END_OF_INPUT
// or NO_INPUT_YET.
inline int next(InputSource& in) {
  if (!in.pushback.empty()) {
    int c = in.pushback.back();
    in.pushback.pop_back();
    return c;
  }
  if (in.pos < in.end) return in.buffer[in.pos++];
  return endOrWait(in);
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

// Whether next() would report NO_INPUT_YET: everything placed has been
// consumed and the end has not been reported.
inline bool awaitsInput(const InputSource& in) {
  return in.pushback.empty() && in.pos == in.end && !in.endReported;
}

// True once the input has reported its final end and nothing is left to
// read: every further line would end at once, writing nothing.
inline bool inputExhausted(const InputSource& in) {
  return in.endIsFinal && in.endReported && in.pushback.empty() && in.pos == in.end;
}

// Where the next bytes of input go, and how many fit: kReadBytes,
// page-aligned. Only while the input awaits bytes (awaitsInput).
unsigned char* fillArea(InputSource& in);
// The first n bytes of the fill area now hold input (n >= 1).
void filled(InputSource& in, std::size_t n);
// The input has reported its end: for good when `final`, else just this
// once (a terminal may deliver more after it).
void reportEnd(InputSource& in, bool final);
// The next bytes of input are buffer[from, to), which already hold them
// (text laid into the buffer by its owner, or nothing): whatever was unread
// or given back is dropped, and no end is reported.
void readFromBuffer(InputSource& in, std::size_t from, std::size_t to);

}  // namespace censor

/*
 * Moves the bounds of the unread bytes within one buffer. A feeder writes to fillArea and then
 * calls filled, or calls reportEnd when nothing more comes. Replacing buffered bytes raises
 * rewrites, which tells a scan's earlier findings are stale.
 */
#include "io/input_source.h"

#include <cassert>
#include <cstring>

namespace censor {

InputSource openInput() {
  InputSource in;
  in.buffer.resize(kInputBufferBytes);
  const auto base = reinterpret_cast<std::uintptr_t>(in.buffer.data()) + kHeadroomBytes;
  // With base 16 bytes past a page start, 4080 are added; the outer remainder makes an aligned
  // base add 0, not a whole page.
  in.readAt = kHeadroomBytes + (kReadAlignBytes - base % kReadAlignBytes) % kReadAlignBytes;
  in.pos = in.readAt;
  in.end = in.readAt;
  return in;
}

int endOrWait(InputSource& in) {
  if (!in.endReported) return NO_INPUT_YET;
  // A terminal's end is one event: what is typed after it is read.
  if (!in.endIsFinal) in.endReported = false;
  return END_OF_INPUT;
}

unsigned char* fillArea(InputSource& in) {
  assert(in.pushback.empty() && in.pos == in.end);
  in.pos = in.readAt;
  in.end = in.readAt;
  return in.buffer.data() + in.readAt;
}

void filled(InputSource& in, std::size_t n) {
  assert(n >= 1 && n <= kReadBytes && in.pos == in.readAt && in.end == in.readAt);
  in.end = in.readAt + n;
  in.endReported = false;
  in.endIsFinal = false;
  ++in.rewrites;
}

void reportEnd(InputSource& in, bool final) {
  in.endReported = true;
  in.endIsFinal = final;
}

void readFromBuffer(InputSource& in, std::size_t from, std::size_t to) {
  assert(from <= to && to <= in.buffer.size());
  in.pushback.clear();
  in.pos = from;
  in.end = to;
  in.endReported = false;
  in.endIsFinal = false;
  ++in.rewrites;
}

void pushBackSpan(InputSource& in, const unsigned char* bytes, std::size_t n) {
  if (in.pushback.empty() && in.pos >= n) {
    in.pos -= n;
    // The span may itself lie in this buffer and overlap its new place, hence memmove.
    std::memmove(in.buffer.data() + in.pos, bytes, n);
    ++in.rewrites;
    return;
  }
  // Last byte first: with pos 2, "abc" puts c and b into the buffer and a into the store, which is
  // read first.
  for (std::size_t i = n; i > 0; --i) pushBack(in, bytes[i - 1]);
}

}  // namespace censor

#pragma once

// The fast paths: runs of bytes in the input buffer whose outcome under the
// rules is known in advance. Each consumes and writes exactly what `step`
// would for the bytes it takes, and leaves the state as `step` would.

#include <cstddef>
#include <cstdint>

#include "censor/pattern.h"
#include "censor/rules.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// What the rules do with a run of bytes that starts and ends with nothing
// held: of its `length` bytes the first `kept` are written, the next
// `dropped` are not, and the rest are; the last ends the line when
// `endsLine`. It is decided by the first `looked` bytes from its start.
// After a fallback the bytes that follow are the ones given back; the first
// `known` of them are known to match the pattern.
struct Settled {
  std::size_t length = 0;  // 0: the buffer does not settle it
  std::size_t kept = 0;
  std::size_t dropped = 0;
  bool endsLine = false;
  std::size_t known = 0;
  std::size_t looked = 0;
};

// With nothing held and bytes[at] the first pattern byte, `step` fed the
// bytes from `at` consumes exactly the Settled run and ends with nothing
// held (occurrences, failed matches, fallbacks, runs of restarts and the
// occurrences nested in them, and repetitions of any of these), as far as
// bytes[at, count) decide it; the first `known` bytes from `at` are known to
// match the pattern.
Settled settleFirstByte(const Pattern& pattern, const unsigned char* bytes, std::size_t at,
                        std::size_t count, std::size_t known);

// The stops found so far in the input buffer, by position in the buffer.
// They hold until its bytes are rewritten (InputSource::rewrites).
struct BufferScan {
  StopCursor cursor;
  std::uint64_t rewrites = ~std::uint64_t{0};
};

// With nothing held, consumes exactly the bytes of the buffer that `step`
// would consume until a byte the fast paths do not settle, or until
// `linesLeft` lines (>= 1) have ended, and writes exactly what it would
// write. Returns how many lines ended; nothing is held afterwards.
std::int32_t settleLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t linesLeft, BufferScan& scan);

// With segments held, consumes exactly the bytes of the buffer that `step`
// would consume until a byte that neither extends nor restarts, the stack
// empties or the buffer ends, and changes the state as it would; `step`
// writes nothing for them. Returns true when it stopped before such a byte.
template <class Entry>
bool holdRun(InputSource& in, const Pattern& pattern, CensorState<Entry>& state);

// The top segment has just completed with the byte bytes[at - 1] and been
// dropped: each segment beneath that waits for the same last byte completes
// with the next equal byte. Drops those that the bytes from `at` complete,
// as `step` would, and returns how many bytes that consumes.
template <class Entry>
std::size_t dropCompletions(const Pattern& pattern, PendingStack<Entry>& stack,
                            const unsigned char* bytes, std::size_t at, std::size_t count);

}  // namespace censor

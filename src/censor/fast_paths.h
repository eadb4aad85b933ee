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
// held; a run of length 0 (every field zero) is one the bytes at hand do
// not settle. Invariants: kept + dropped <= length, and, for a run of
// length > 0, length + matchedAfter <= decidedBy.
struct Settled {
  // Bytes the run consumes; 0: the buffer does not settle it.
  std::size_t length = 0;
  // Its first bytes, written as they are.
  std::size_t kept = 0;
  // The bytes after those, not written; the rest of the run is written.
  std::size_t dropped = 0;
  // Whether its last byte ends the line.
  bool endsLine = false;
  // After a fallback: how many bytes from the run's end on, the ones given
  // back to be read again, are known to match the pattern's start.
  std::size_t matchedAfter = 0;
  // How many bytes from the run's start decide it: the same bytes anywhere
  // settle the same run, whatever follows them.
  std::size_t decidedBy = 0;
};

// With nothing held and bytes[at] the first pattern byte, `step` fed the
// bytes from `at` consumes exactly the Settled run and ends with nothing
// held (occurrences, failed matches, fallbacks, runs of restarts and the
// occurrences nested in them, and repetitions of any of these), as far as
// bytes[at, end) decide it; the first `matched` bytes from `at` (>= 1) are
// known to match the pattern.
Settled settleFirstByte(const Pattern& pattern, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t matched);

// settleLines walks only where kWalkLines lines or more are left. A walk
// that took fewer than kWalkFar bytes right after one that went far is
// tried again from the next stop: it met a stop of another kind by chance.
// After any other such walk, settleLines takes the next kWalkPause bytes
// one stop at a time before it walks again, twice as many after each one in
// a row, up to kWalkPauseMost: where walks keep ending at once, the stops go
// one at a time.
inline constexpr std::int32_t kWalkLines = 16;
inline constexpr std::size_t kWalkFar = 256;
inline constexpr std::size_t kWalkPause = 512;
inline constexpr std::size_t kWalkPauseMost = std::size_t{1} << 20;
// A walk makes this much room in the output before each scan, past the
// written bytes it was given and has not appended.
inline constexpr std::size_t kWalkRoom = 256;
static_assert(kWalkRoom > kSkipSlack, "every scan takes a block at least");
// A walk position no buffer reaches.
inline constexpr std::size_t kNoWalk = ~std::size_t{0};

// Restarts are dense where kDenseRestarts of them come within fewer than
// kDenseGap bytes each, with kDenseLines line ends among them (in one long
// line the hold paths take runs of restarts in bulk); denseRun then takes
// kDenseStretch bytes or more (DenseCount::stretch) before the scans are
// tried again.
inline constexpr std::size_t kDenseRestarts = 32;
inline constexpr std::size_t kDenseGap = 16;
// Passes that end at a run the buffer's bytes do not settle are dense where
// kDenseRestarts of them come within fewer than kDenseBreakGap bytes each:
// each costs a pass and the rules' general path, several hundred
// instructions, as much as denseRun takes for a few dozen bytes.
inline constexpr std::size_t kDenseBreakGap = 48;
inline constexpr std::int32_t kDenseLines = 8;
inline constexpr std::size_t kDenseStretch = 4096;
// A stretch that is found dense again at once, with no pass between that
// was not, makes the next one twice as long, up to kDenseStretchMost.
inline constexpr std::size_t kDenseStretchMost = std::size_t{64} * 1024;

// Passes of settleLines that ended at a run the buffer's bytes do not
// settle, whose bytes the rules then take one at a time, count as restarts
// that come densely too, from pass to pass: how many since the position
// `breaksFrom` (kNoWalk: none yet), and the lines the passes ended since.
// Then how many bytes the next dense stretch takes, whether a stretch has
// been taken since a count last showed restarts sparse, and which of
// denseRun's loops takes them.
struct DenseCount {
  std::size_t breaks = 0;
  std::size_t breaksFrom = kNoWalk;
  std::int32_t linesSinceBreaks = 0;
  std::size_t stretch = kDenseStretch;
  bool afterDense = false;
  // How many dense stretches have been taken, and whether they go through
  // denseRun's table of next match positions rather than its branches.
  std::uint32_t stretches = 0;
  bool byTable = false;
};

// The stops found so far in the input buffer, by position in the buffer.
// They hold until its bytes are rewritten (InputSource::rewrites).
struct BufferScan {
  StopCursor cursor;
  std::uint64_t rewrites = ~std::uint64_t{0};
  // Set by settleLines when it ended a pass because restarts came every few
  // bytes (kDenseRestarts): the bytes ahead go faster through denseRun.
  bool dense = false;
  // How densely restarts come, carried from pass to pass and kept when the
  // buffer's bytes are rewritten: bytes given back move positions back by
  // a pattern's length at most, and a fill's new positions start the count
  // of breaks again.
  DenseCount density{};
  // Where settleLines walks next, and how far it waits after the last walk
  // that took few bytes: 0 after one that went far; at first as after a
  // walk that took few bytes.
  std::size_t walkFrom = 0;
  std::size_t walkPause = kWalkPause / 2;
};

// Where walkOccurrences stopped, the written bytes before it that it left
// to be appended (from plainStart on), and how many lines ended before it.
struct Walked {
  std::size_t at = 0;
  std::size_t plainStart = 0;
  std::int32_t lines = 0;
  // The buffer held no further block: what is left goes a stop at a time.
  bool blocksRanOut = false;
};

// With nothing held at `at`, a pattern of one byte or more, and output that
// does not hand lines over: consumes and writes exactly what `step` would
// for the bytes of [at, end) it takes, which are bytes that are no stop,
// newlines, NULs, and occurrences of the pattern at a first-byte stop (each
// dropped whole: every byte of it extends). It takes them sixty-four
// positions at a time while a block and the two bytes after it lie before
// end and the output's buffer has room for the block (and not past a first
// byte that the bytes after the last block decide), and stops before any
// other stop and where `linesLeft` lines (>= 1) have ended.
// What it writes goes after bytes[plainStart, at), written bytes not yet
// appended; it appends them and its own up to where it leaves some again,
// Walked::plainStart. bytes[plainStart, end + kPaddedCopyBytes) can be
// read. Nothing is held afterwards.
Walked walkOccurrences(const Pattern& pattern, const unsigned char* bytes, std::size_t plainStart,
                       std::size_t at, std::size_t end, std::int32_t linesLeft, OutputSink& out);

// denseRun writes what is held ahead of the bytes it reads: it takes up no
// state with more segments held than this.
inline constexpr std::size_t kDenseHeldMost = 64;
// censorLines asked for at most kFewLines lines that all end within the
// next kFewLinesBytes bytes takes them through denseRun.
inline constexpr std::int32_t kFewLines = 8;
inline constexpr std::size_t kFewLinesBytes = 64;

// With nothing held, consumes exactly the bytes of the buffer that `step`
// would consume until a byte the fast paths do not settle, or until
// `linesLeft` lines (>= 1) have ended, and writes exactly what it would
// write. Returns how many lines ended; nothing is held afterwards.
std::int32_t settleLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                         std::int32_t linesLeft, BufferScan& scan);

// For a pattern of one byte, with nothing held and output that does not
// hand lines over: consumes and writes exactly what `step` would for the
// bytes of the buffer, until `linesLeft` lines (>= 1) have ended or the
// buffer is used up. Nothing is ever held: each pattern byte completes an
// occurrence at once, so a line is its bytes without the pattern byte.
// Returns how many lines ended.
std::int32_t compactLines(InputSource& in, OutputSink& out, const Pattern& pattern,
                          std::int32_t linesLeft);

// With segments held, consumes exactly the bytes of the buffer that `step`
// would consume until a byte that neither extends nor restarts, the stack
// empties or the buffer ends, and changes the state as it would; `step`
// writes nothing for them. Returns whether the next byte is one that neither
// extends nor restarts (a mismatch, which `step` takes); false when the
// stack emptied or the buffer ran out.
template <class Entry>
bool holdRun(InputSource& in, const Pattern& pattern, CensorState<Entry>& state);

// The rules a byte at a time with the state in registers, for stretches
// where restarts come every few bytes in short lines, which the runs of
// settleFirstByte take at their highest cost.
// Consumes and writes exactly what `step` would for the next `budget` bytes
// of the buffer (or as many as it holds), from any state `step` leaves with
// at most kDenseHeldMost segments held, and leaves the state as it would. It
// stops early only before what it leaves to `step`: a fallback whose bytes
// read again do not all repeat the pattern's start, a stack that cannot
// grow, and output that does not fit. Output that hands lines over, an
// empty pattern and a state with more segments held are left to the other
// paths whole. Lines are its callers' to count: it returns how many bytes
// it took.
// With kByTable, for a pattern whose table makeNextMatch has made, the
// same, with the next match position of most bytes looked up rather than
// branched to: slower where the branches are predictable, faster where they
// are not (short random lines of a few letters).
template <bool kByTable = false, class Entry>
std::size_t denseRun(InputSource& in, OutputSink& out, const Pattern& pattern,
                     CensorState<Entry>& state, std::size_t budget);

// For a pattern of 1 to kNextMatchLongest bytes, its nextMatch becomes, for each
// match position m and byte c, row m * 256 + c: the match position the
// rules leave after c when it extends a segment without completing it (m +
// 1), restarts (1) or writes everything held (0, also after a fallback
// whose bytes read again the byte does not extend); kNextMatchElse where
// they do anything else (an occurrence completes, other fallbacks, a NUL).
// For other patterns it is left empty.
inline constexpr std::int32_t kNextMatchLongest = 127;
inline constexpr unsigned char kNextMatchElse = 0x80;
void makeNextMatch(Pattern& pattern);

// The top segment has just completed with the byte bytes[at - 1] and been
// dropped: each segment beneath that waits for the same last byte completes
// with the next equal byte. Drops those that the bytes in [at, end) complete,
// as `step` would, and returns how many bytes that consumes (one a segment).
template <class Entry>
std::size_t dropCompletions(const Pattern& pattern, PendingStack<Entry>& stack,
                            const unsigned char* bytes, std::size_t at, std::size_t end);

}  // namespace censor

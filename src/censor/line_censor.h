#pragma once

#include <cstdint>
#include <variant>

#include "censor/pattern.h"
#include "censor/rules.h"
#include "io/input_source.h"
#include "io/output_sink.h"

namespace censor {

// The line censor of one group, kept between calls: the stack at the entry
// width the group's pattern needs (entryWidth). Between lines it is empty;
// when the input runs out inside a line it holds what is pending, and the
// line goes on with the next call.
struct LineCensorState {
  std::variant<CensorState<std::uint8_t>, CensorState<std::uint16_t>, CensorState<std::uint32_t>>
      state;
};

// Readies the state for the lines of a group with this pattern; nothing is
// pending afterwards. The stack's memory serves again where it can.
void startLines(LineCensorState& lines, const Pattern& pattern);

// Filters lines, from the next input byte on, each up to and including the
// byte that ends it (a newline, written; a NUL, not written; or the end of
// input), until `most` lines (most >= 1) have ended or the input has
// nothing yet (NO_INPUT_YET), and returns how many ended. Once the input
// has reported its final end with nothing held, the rest of the line and
// every further line would write nothing: it returns then too. It makes the
// pattern's lanes where it scans for stops.
std::int32_t censorLines(InputSource& in, OutputSink& out, Pattern& pattern, LineCensorState& lines,
                         std::int32_t most);

// Whether segments are held: a line is under way.
bool holdsSegments(const LineCensorState& lines);

}  // namespace censor

#include "driver.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <censor/error.h>

#include "io/descriptors.h"

namespace censor {

namespace {

// How many of the n bytes at `line` come before its end, a newline or a
// NUL; n where none of them ends it.
std::size_t patternLineLength(const unsigned char* line, std::size_t n) {
  std::size_t length = 0;
  while (length < n && line[length] != '\n' && line[length] != 0) ++length;
  return length;
}

}  // namespace

bool readPattern(InputSource& in, std::vector<unsigned char>& bytes) {
  for (;;) {
    // The buffered bytes up to the line's end are taken at once; next()
    // covers bytes given back and the end of what was placed.
    const unsigned char* const from = bufferedBytes(in);
    const std::size_t n = bufferedCount(in);
    const std::size_t len = patternLineLength(from, n);
    // Pattern lengths and match positions are signed 32-bit: a longer
    // pattern could not be indexed. Holding one would take gigabytes, so
    // this ends the run like running out of memory does.
    if (len > static_cast<std::size_t>(kMaxPatternLength) - bytes.size()) {
      throw Error("pattern error: line too long to index", 0);
    }
    if (len < 16) {  // a short line: no call for so few bytes
      for (std::size_t i = 0; i < len; ++i) bytes.push_back(from[i]);
    } else {
      bytes.insert(bytes.end(), from, from + len);
    }
    consume(in, len);
    if (len < n) {
      consume(in, 1);  // the newline or NUL, not stored
      return true;
    }
    const int c = next(in);
    if (c == NO_INPUT_YET) return false;
    if (c == '\n' || c == 0 || c == END_OF_INPUT) return true;
    if (bytes.size() == static_cast<std::size_t>(kMaxPatternLength)) {
      throw Error("pattern error: line too long to index", 0);
    }
    bytes.push_back(static_cast<unsigned char>(c));
  }
}

namespace {

// Whether the pattern line ahead lies whole in the buffer: then `pattern`
// becomes the line's pattern, made for `kernel`, and the line is consumed
// with its end. The last group's pattern again is found first, at the cost
// of a comparison: a pattern holds no newline or NUL, so its bytes and then
// a newline or NUL are the whole line.
bool wholePatternLine(InputSource& in, Pattern& pattern, Kernel kernel) {
  const unsigned char* const line = bufferedBytes(in);
  const std::size_t n = bufferedCount(in);
  const std::size_t last = pattern.bytes.size();
  if (n > last && (line[last] == '\n' || line[last] == 0) &&
      isPatternOf(pattern, line, last, kernel)) {
    consume(in, last + 1);
    return true;
  }
  const std::size_t length = patternLineLength(line, n);
  if (length == n) return false;
  setPattern(pattern, line, length, kernel);
  consume(in, length + 1);
  return true;
}

}  // namespace

bool runGroups(GroupRun& run, InputSource& in, OutputSink& out) {
  using Stage = GroupRun::Stage;
  for (;;) {
    switch (run.stage) {
      case Stage::count: {
        const CountRead count = readCount(run.counts, in);
        if (count.outcome == CountRead::Outcome::waiting) return false;
        if (count.outcome == CountRead::Outcome::failed) {
          run.stage = Stage::ended;
          break;
        }
        run.linesLeft = count.value;
        run.stage = Stage::discard;
        [[fallthrough]];  // each stage goes on into the next
      }
      case Stage::discard:
        if (!discardOne(run.counts, in)) return false;
        // A pattern line that the buffer does not hold whole is gathered
        // here, in the memory the last such line had.
        run.patternBytes.clear();
        run.stage = Stage::pattern;
        [[fallthrough]];
      case Stage::pattern:
        // Nothing of the line is read yet while no byte of it is stored;
        // most lines lie whole in the buffer and are made where they lie.
        if (!run.patternBytes.empty() || !wholePatternLine(in, run.pattern, run.kernel)) {
          if (!readPattern(in, run.patternBytes)) return false;
          setPattern(run.pattern, run.patternBytes.data(), run.patternBytes.size(), run.kernel);
        }
        startLines(run.lines, run.pattern);
        run.stage = Stage::lines;
        [[fallthrough]];
      case Stage::lines:
        // Once input has ended for good, every remaining line of the group
        // would end at once and write nothing: they are all skipped.
        while (run.linesLeft >= 1 && !(inputExhausted(in) && !holdsSegments(run.lines))) {
          const std::int32_t ended = censorLines(in, out, run.pattern, run.lines, run.linesLeft);
          run.linesLeft -= ended;
          if (ended == 0 && awaitsInput(in)) return false;
        }
        run.stage = Stage::count;
        break;
      case Stage::ended:
        return true;
    }
  }
}

void runDescriptors(int input, int output) {
  OutputSink out = openOutput(output);
  InputSource in = openInput();
  GroupRun run;
  const DescriptorKind kind = descriptorKind(input);
  try {
    while (!runGroups(run, in, out)) {
      // Whatever is decided goes out before the filter may wait: a
      // co-process that sends a group and waits for its output gets it. A
      // read that will not wait hands nothing over, so output goes out in
      // blocks, a write per buffer.
      if (out.used > 0 && mayWait(input, kind)) flush(out);
      const std::size_t n = readSome(
          input, fillArea(in), kReadBytes,
          [](void* sink) { flush(*static_cast<OutputSink*>(sink)); }, &out);
      if (n > 0) {
        filled(in, n);
      } else {
        // A terminal's end is one key press: what is typed after it is read.
        reportEnd(in, kind != DescriptorKind::terminal);
      }
    }
    flush(out);
  } catch (...) {
    // The output buffer holds only decided bytes (what is held back lives in
    // the stack, as prefix lengths), so what reaches the output is a prefix
    // of what the whole run would have written.
    if (!out.broken) flush(out);
    throw;
  }
}

}  // namespace censor

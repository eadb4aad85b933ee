// The public interface: the same group loop and line censor the command
// runs, fed from memory in pieces.
#include <censor/censor.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "censor/line_censor.h"
#include "censor/pattern.h"
#include "driver.h"
#include "io/input_source.h"
#include "io/output_sink.h"
#include "parallel/pipeline.h"

namespace censor {

namespace {

// Where a censor's output goes: the caller's function, or the caller's
// string, appended to.
struct Destination {
  Sink sink;
  std::string* appendTo = nullptr;
};

void deliver(void* to, const unsigned char* bytes, std::size_t n) {
  auto& d = *static_cast<Destination*>(to);
  const std::string_view view(reinterpret_cast<const char*>(bytes), n);
  if (d.appendTo != nullptr) {
    d.appendTo->append(view);
  } else {
    d.sink(view);
  }
}

// Places the text into the input a buffer at a time, and after each lets
// `run` take all it can; stops early when `run` says the input is no longer
// read.
template <class Run>
void feedInPieces(InputSource& in, std::string_view text, Run run) {
  while (!text.empty()) {
    const std::size_t n = text.size() < kReadBytes ? text.size() : kReadBytes;
    std::memcpy(fillArea(in), text.data(), n);
    filled(in, n);
    text.remove_prefix(n);
    if (!run()) return;
  }
}

}  // namespace

struct LineCensor::State {
  Destination destination;
  InputSource in = openInput();
  OutputSink out = openOutput(deliver, &destination);
  Pattern pattern;
  LineCensorState lines;

  State(std::string_view text, Destination d) : destination(std::move(d)) {
    if (text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
      throw std::invalid_argument("censor: a pattern cannot hold a newline or a NUL");
    }
    pattern = makePattern(std::vector<unsigned char>(text.begin(), text.end()));
    startLines(lines, pattern);
  }

  // Censors whatever the input holds; with the input ended, to its end.
  void censorAll() {
    while (!awaitsInput(in) && !(inputExhausted(in) && !holdsSegments(lines))) {
      censorLines(in, out, pattern, lines, INT32_MAX);
    }
  }
};

LineCensor::LineCensor(std::string_view pattern, Sink sink)
    : state_(std::make_unique<State>(pattern, Destination{std::move(sink)})) {}
LineCensor::LineCensor(std::string_view pattern, std::string& output)
    : state_(std::make_unique<State>(pattern, Destination{{}, &output})) {}
LineCensor::LineCensor(LineCensor&&) noexcept = default;
LineCensor& LineCensor::operator=(LineCensor&&) noexcept = default;
LineCensor::~LineCensor() = default;

void LineCensor::feed(std::string_view text) {
  State& s = *state_;
  feedInPieces(s.in, text, [&] {
    s.censorAll();
    return true;
  });
  flush(s.out);
}

void LineCensor::finish() {
  State& s = *state_;
  reportEnd(s.in, true);
  s.censorAll();
  flush(s.out);
  // A new text starts with nothing read and nothing held.
  readFromBuffer(s.in, s.in.readAt, s.in.readAt);
  startLines(s.lines, s.pattern);
}

struct GroupCensor::State {
  Destination destination;
  InputSource in = openInput();
  OutputSink out = openOutput(deliver, &destination);
  GroupRun run;

  explicit State(Destination d) : destination(std::move(d)) {}
};

GroupCensor::GroupCensor(Sink sink)
    : state_(std::make_unique<State>(Destination{std::move(sink)})) {}
GroupCensor::GroupCensor(std::string& output)
    : state_(std::make_unique<State>(Destination{{}, &output})) {}
GroupCensor::GroupCensor(GroupCensor&&) noexcept = default;
GroupCensor& GroupCensor::operator=(GroupCensor&&) noexcept = default;
GroupCensor::~GroupCensor() = default;

void GroupCensor::feed(std::string_view input) {
  State& s = *state_;
  if (ended()) return;
  feedInPieces(s.in, input, [&] { return !runGroups(s.run, s.in, s.out); });
  flush(s.out);
}

void GroupCensor::finish() {
  State& s = *state_;
  if (!ended()) {
    reportEnd(s.in, true);
    runGroups(s.run, s.in, s.out);
  }
  flush(s.out);
}

bool GroupCensor::ended() const noexcept {
  return state_->run.stage == GroupRun::Stage::ended;
}

void censorDescriptors(int input, int output) {
  // A large regular file is censored on every CPU the process may use;
  // everything else (pipes, terminals, sockets, small files) on one thread.
  const unsigned cpus = cpusAvailable();
  if (pipelinePays(input, output, cpus)) {
    runPipeline(input, output, pipelineFor(cpus, bytesLeft(input)));
  } else {
    runDescriptors(input, output);
  }
}

}  // namespace censor

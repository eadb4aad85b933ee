#pragma once

// censor: removes the occurrences of a pattern from lines of text, the
// occurrences that only form once an inner one is removed included.
//
// Text is scanned once, left to right, as a stream. Bytes that may still
// belong to an occurrence are held back, as lengths of pattern prefixes, and
// never as text; everything else is decided, and handed to the sink, as soon
// as it is read. Text can be pushed in pieces of any size: a piece may end in
// the middle of a line, of an occurrence or of a held-back run, and the
// output is the same, byte for byte, however the text is cut.
//
// A line ends at a newline (written) or at a NUL (not written); the end of
// the input ends the last line, without adding a newline.
//
//   #include <censor/censor.h>
//
//   std::string out;
//   censor::LineCensor lines("abc", out);
//   lines.feed("xab");
//   lines.feed("cy\naabcbc\n");
//   lines.finish();  // out == "xy\n\n"
//
// An object is used by one thread at a time; separate objects are
// independent. After an exception from a call (the sink's own, an Error,
// std::bad_alloc), the object may only be destroyed.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <censor/error.h>

namespace censor {

// Where decided output goes: called with each run of output bytes, in order.
// A run is valid only during the call.
using Sink = std::function<void(std::string_view bytes)>;

// One pattern's line censor over text pushed in pieces. The pattern may
// hold any bytes but a newline and a NUL (std::invalid_argument otherwise);
// an empty pattern leaves every line as it is.
class LineCensor {
 public:
  LineCensor(std::string_view pattern, Sink sink);
  // Appends the output to `output`, which must outlive the censor.
  LineCensor(std::string_view pattern, std::string& output);
  LineCensor(LineCensor&&) noexcept;
  LineCensor& operator=(LineCensor&&) noexcept;
  ~LineCensor();

  // Censors the next bytes of the text. Everything they decide has reached
  // the sink when the call returns; what may still belong to an occurrence
  // is held back for the next piece.
  void feed(std::string_view text);
  // Ends the text: the held-back bytes of a last, unterminated line are
  // written as the rules decide, without a newline. Further feeds start a
  // new text.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The group format over text pushed in pieces: a count, one byte that is
// dropped (the end of the count line), a pattern line, then that many text
// lines, censored with that pattern; again and again until a count cannot be
// read (the input ends, no digits, or outside the signed 32-bit range).
// What follows that is ignored.
class GroupCensor {
 public:
  explicit GroupCensor(Sink sink);
  // Appends the output to `output`, which must outlive the censor.
  explicit GroupCensor(std::string& output);
  GroupCensor(GroupCensor&&) noexcept;
  GroupCensor& operator=(GroupCensor&&) noexcept;
  ~GroupCensor();

  // Reads the next bytes of the input; everything they decide has reached
  // the sink when the call returns.
  void feed(std::string_view input);
  // Ends the input: a line left open ends there, every line its group still
  // counts is empty, and the run ends.
  void finish();
  // Whether a count could not be read: the run is over, and further input
  // is ignored.
  bool ended() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The group format from descriptor `input` to descriptor `output`, until a
// count cannot be read, as the censor command runs it. Decided output is
// handed over before every wait for input; on a terminal, every line as it
// ends. A regular input file of 4 MiB or more, read from its offset, is
// censored on the CPUs the process may run on, when there are three or
// more (threads that end before the call returns), with the same output
// byte for byte. Throws Error when a read or a write fails; what was
// decided before has then been written, as far as the output takes it.
void censorDescriptors(int input, int output);

}  // namespace censor

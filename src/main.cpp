#include <cerrno>
#include <new>
#include <stdexcept>

#include "driver.h"
#include "io/fail.h"
#include "io/input_source.h"
#include "io/output_sink.h"

using namespace censor;

// Filters standard input to standard output; arguments are ignored.
//
// A run that cannot go on still writes out every byte it has decided on:
// the output buffer only ever holds such bytes (what is held back lives in
// the stack, as prefix lengths), so what reaches standard output is a
// prefix of what the whole run would have written.
int main() {
  OutputSink out = openOutput(1);
  InputSource in = openInput(0, out);
  try {
    return runFilter(in, out);
  } catch (const std::bad_alloc&) {
    // The stack, the pattern or the store of given-back bytes could not grow.
    flush(out);
    failRun("memory error", ENOMEM);
  } catch (const std::length_error&) {
    // A pattern line of 2 GiB or more, which segment entries cannot index.
    flush(out);
    failRunBecause("pattern error", "line too long to index");
  }
}

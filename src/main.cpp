#include "driver.h"
#include "io/input_source.h"
#include "io/output_sink.h"

// Filters standard input to standard output; arguments are ignored.
int main() {
  OutputSink out = openOutput(1);
  InputSource in = openInput(0, out);
  return runFilter(in, out);
}

// censor_plain: the filter's rules applied one byte at a time through stdio,
// the plain program the benchmark measures censor against. It is the model
// the tests hold the filter to, run over standard input and output.
#include "model.h"

int main() {
  return modelFilterStdio();
}

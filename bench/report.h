#pragma once

#include <string>
#include <vector>

#include "workloads.h"

// The commands timed on every workload, in the order their figures are
// kept; sed and perl only where the workload names a pattern for them.
enum Command { kCensor, kCat, kPlain, kSed, kPerl };

// One command on one sink over all rounds.
struct Figure {
  double seconds = 0;  // the median
  long peakKiB = 0;    // the largest peak resident memory
};

// Everything measured on one workload.
struct Measured {
  const Workload* workload = nullptr;
  double megabytes = 0;
  double segments = 0;       // pending segments at the deepest point
  bool sameOutput = false;   // censor_plain wrote exactly what censor wrote
  std::vector<Figure> null;  // by Command, output to /dev/null
  std::vector<Figure> pipe;  // by Command, output into a pipe read by cat
  std::string syscalls;      // censor's system calls, when counted
};

// Peak resident memory of runs on an empty input, the base that memory per
// pending segment is counted from.
struct EmptyRuns {
  long censorKiB = 0;
  long plainKiB = 0;
};

void printHeader(const std::string& censor, const std::string& plain, int rounds, double scale);
void printWorkload(const Measured& m, const EmptyRuns& empty);
// The random family's worst ratios to cat and to the plain program, for
// each sink, with the member and its pattern.
void printRandomFamily(const std::vector<Measured>& members);
void printLegend(const std::vector<const Workload*>& ran);

#pragma once

#include <string>
#include <vector>

// One run of a command as a whole process: standard input from a file or
// from a generator writing into a pipe; standard output to a file, or into
// a pipe that cat reads and writes to that file.
struct RunPlan {
  std::vector<std::string> command;
  std::string input;                   // a file to read, used when there is no generator
  std::vector<std::string> generator;  // a command that writes the input
  bool throughCat = false;
  std::string output = "/dev/null";
};

struct RunOutcome {
  double seconds = 0;  // from the first start to the last exit, all processes of the run
  long peakKiB = 0;    // the command's peak resident memory
  int status = -1;     // the command's exit status (127: not found); -1 when killed
  bool ok = false;     // every process of the run started and exited with status 0
};

RunOutcome runOnce(const RunPlan& run);

double median(std::vector<double> v);

#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

// Runs the built program as a child process and collects what it did.
struct RunResult {
  std::string out;
  std::string err;
  int waitStatus = 0;
};

struct RunSetup {
  int stdinFd = -1;            // given descriptor as standard input, else a pipe fed with the input
  int stdoutFd = -1;           // given descriptor as standard output, else a pipe that is collected
  bool closeStdout = false;    // start with descriptor 1 closed
  bool ignoreSigpipe = false;  // start with SIGPIPE ignored
  bool closeOutputEarly = false;   // close the read end of the output pipe at once
  bool nonblockingInput = false;   // the child's end of the input pipe is non-blocking
  bool nonblockingOutput = false;  // the child's end of the output pipe is non-blocking
  std::size_t feedChunk = 0;       // feed the input in pieces of this size (0: all at once)
  std::size_t addressSpace = 0;    // bytes of address space the child may use (0: no limit)
};

// The child is killed by SIGALRM if it runs longer than a minute: a hang
// shows as a failed test, not a stuck suite.
RunResult runCensor(const std::string& input, const RunSetup& setup = {});

// The exit status of a normally ended child, else -1.
int exitStatus(const RunResult& r);

// A whole input and what the program must write for it.
struct FilterCase {
  const char* name;
  std::string input;
  std::string expected;
};

// The program and the model of its rules both write `expected`; the run
// ends with status 0 and says nothing on standard error.
void expectFiltered(const FilterCase& c);

// One text line, filtered with a pattern, and what is written for it.
struct LineCase {
  std::string pattern;
  std::string line;
  std::string result;
};

// For each case, the group "1", the pattern and the line, each with its
// newline: the program and the model both write the result and a newline,
// as expectFiltered checks.
void expectLines(std::initializer_list<LineCase> cases);

#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

// How a workload's input reaches the programs measured.
enum class Feed {
  File,  // generated once into the data directory and read from there
  Pipe,  // generated afresh into a pipe on every run, never stored
};

// One row of the benchmark. What is particular to a workload is said here,
// so the benchmark's loop treats every row alike.
struct Workload {
  const char* name;
  const char* what;
  void (*make)(std::FILE* out, std::size_t bytes);  // writes the whole input
  std::size_t bytes;                                // its size at full scale, about
  const char* editorPattern = nullptr;              // also time sed and perl removing this
  double pendingPerByte = 0;  // pending segments at the deepest point, per input byte
  Feed feed = Feed::File;
  bool countSyscalls = false;  // also count censor's system calls, with strace
  bool big = false;            // run only when asked for with --big
  unsigned shapeSeed = 0;      // a member of the random family, by its seed (0: not one)
};

std::span<const Workload> workloads();

const Workload* findWorkload(const char* name);

// The pattern of the random family's member with this seed.
std::string randomShapePattern(unsigned seed);

// The number of groups the groups workload of this size holds.
std::size_t groupCount(std::size_t bytes);

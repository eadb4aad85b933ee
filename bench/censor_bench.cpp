// Benchmark: censor against cat and against censor_plain (the same rules
// taken a byte at a time through stdio) on generated workloads, each
// command in turn within a round, over several rounds, with output both to
// /dev/null and into a pipe; medians of whole-process times, their ratios,
// throughput and peak resident memory. It measures; it never fails on a
// time.
//
//   censor_bench [--rounds N] [--only WORKLOAD] [--quick] [--big] [--censor PATH]
//                [--plain PATH] [--data DIR]
//   censor_bench --generate WORKLOAD BYTES   (writes the workload's input to stdout)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report.h"
#include "runner.h"
#include "workloads.h"

namespace {

struct Options {
  int rounds = 5;
  bool roundsGiven = false;
  double scale = 1.0;  // 1.0: the full sizes of the workload table
  bool big = false;
  std::string only;  // run just this workload
  std::string self;  // this program, which also generates the inputs
  std::string censor;
  std::string plain;
  std::string data;
};

// Where this program lives: censor, censor_plain and the data directory
// are beside it unless told otherwise.
std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "censor_bench";
  return {path, static_cast<std::size_t>(n)};
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

double fileMegabytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0;
}

// The input of one workload at its size: a file in the data directory,
// generated when missing, or the command that generates it into a pipe.
RunPlan inputOf(const Options& o, const Workload& w, std::size_t bytes) {
  const std::vector<std::string> generate = {o.self, "--generate", w.name, std::to_string(bytes)};
  RunPlan run;
  if (w.feed == Feed::Pipe) {
    run.generator = generate;
    return run;
  }
  run.input = o.data + "/" + w.name + "-" + std::to_string(bytes) + ".txt";
  if (!exists(run.input)) {
    const std::string part = run.input + ".part";
    RunPlan make;
    make.command = generate;
    make.input = "/dev/null";
    make.output = part;
    if (!runOnce(make).ok || std::rename(part.c_str(), run.input.c_str()) != 0) {
      std::fprintf(stderr, "censor_bench: could not generate %s\n", run.input.c_str());
      std::exit(2);
    }
  }
  return run;
}

// Runs censor and censor_plain once each into files and compares them.
bool sameOutput(const Options& o, const Workload& w, RunPlan run) {
  const std::string censorOut = o.data + "/" + w.name + ".censor.out";
  const std::string plainOut = o.data + "/" + w.name + ".plain.out";
  run.command = {o.censor};
  run.output = censorOut;
  const bool censorRan = runOnce(run).ok;
  run.command = {o.plain};
  run.output = plainOut;
  const bool plainRan = runOnce(run).ok;
  RunPlan cmp;
  cmp.command = {"cmp", "-s", censorOut, plainOut};
  cmp.input = "/dev/null";
  const bool same = censorRan && plainRan && runOnce(cmp).status == 0;
  std::remove(censorOut.c_str());
  std::remove(plainOut.c_str());
  return same;
}

// Runs every command once a round, in turn, so that each round's figures
// are paired against the same load of the machine.
std::vector<Figure> measure(const Options& o, const Workload& w,
                            const std::vector<std::vector<std::string>>& commands, RunPlan run,
                            bool throughCat) {
  std::vector<std::vector<double>> seconds(commands.size());
  std::vector<Figure> figures(commands.size());
  run.throughCat = throughCat;
  for (int round = 0; round < o.rounds; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      run.command = commands[c];
      const RunOutcome r = runOnce(run);
      if (!r.ok)
        std::fprintf(stderr, "censor_bench: %s failed on %s\n", commands[c][0].c_str(), w.name);
      seconds[c].push_back(r.seconds);
      figures[c].peakKiB = std::max(figures[c].peakKiB, r.peakKiB);
    }
  }
  for (std::size_t c = 0; c < commands.size(); ++c) figures[c].seconds = median(seconds[c]);
  return figures;
}

// Counts censor's writes (write and writev), reads and other system calls
// with strace.
std::string countSyscalls(const Options& o, const RunPlan& input, std::size_t groups) {
  const std::string counts = o.data + "/strace.txt";
  RunPlan run = input;
  run.command = {"strace", "-f", "-c", "-o", counts, o.censor};
  const RunOutcome r = runOnce(run);
  if (r.status == 127) return "system calls: strace not found";
  FILE* f = std::fopen(counts.c_str(), "r");
  if (!r.ok || f == nullptr) return "system calls: strace failed";
  char line[512];
  long writes = 0;
  long reads = 0;
  long total = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // "% time  seconds  usecs/call  calls  [errors]  syscall": the name is
    // the last field, the calls the fourth.
    char* fields[8];
    int n = 0;
    char* rest = nullptr;
    for (char* t = strtok_r(line, " \t\n", &rest); t != nullptr && n < 8;
         t = strtok_r(nullptr, " \t\n", &rest)) {
      fields[n++] = t;
    }
    if (n < 5 || std::strchr("0123456789", fields[0][0]) == nullptr) continue;
    const long calls = std::atol(fields[3]);
    const char* name = fields[n - 1];
    if (std::strcmp(name, "total") == 0) continue;
    if (std::strcmp(name, "write") == 0 || std::strcmp(name, "writev") == 0) writes += calls;
    if (std::strcmp(name, "read") == 0) reads = calls;
    total += calls;
  }
  std::fclose(f);
  std::remove(counts.c_str());
  char out[200];
  std::snprintf(out, sizeof out, "system calls for %zu groups: %ld writes, %ld reads, %ld others",
                groups, writes, reads, total - writes - reads);
  return out;
}

// Peak resident memory of censor and censor_plain on an empty input.
EmptyRuns measureEmpty(const Options& o) {
  EmptyRuns e;
  RunPlan run;
  run.input = "/dev/null";
  std::vector<double> censor;
  std::vector<double> plain;
  for (int i = 0; i < 3; ++i) {
    run.command = {o.censor};
    censor.push_back(static_cast<double>(runOnce(run).peakKiB));
    run.command = {o.plain};
    plain.push_back(static_cast<double>(runOnce(run).peakKiB));
  }
  e.censorKiB = static_cast<long>(median(censor));
  e.plainKiB = static_cast<long>(median(plain));
  return e;
}

int usage() {
  std::fprintf(stderr,
               "usage: censor_bench [--rounds N] [--only WORKLOAD] [--quick] [--big] "
               "[--censor PATH] [--plain PATH] [--data DIR]\n"
               "       censor_bench --generate WORKLOAD BYTES\n");
  return 2;
}

// Writes one workload's input to standard output.
int writeWorkload(const char* name, const char* bytes) {
  const Workload* w = findWorkload(name);
  if (w == nullptr) return usage();
  w->make(stdout, std::strtoull(bytes, nullptr, 10));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) return writeWorkload(argv[2], argv[3]);
  Options o;
  o.self = selfPath();
  const std::string here = directoryOf(o.self);
  o.censor = here + "/censor";
  o.plain = here + "/censor_plain";
  o.data = here + "/bench-data";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--rounds" && value) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
      o.roundsGiven = true;
    } else if (a == "--only" && value) {
      o.only = argv[++i];
    } else if (a == "--censor" && value) {
      o.censor = argv[++i];
    } else if (a == "--plain" && value) {
      o.plain = argv[++i];
    } else if (a == "--data" && value) {
      o.data = argv[++i];
    } else if (a == "--quick") {
      o.scale = 0.1;
      if (!o.roundsGiven) o.rounds = 3;
    } else if (a == "--big") {
      o.big = true;
    } else {
      return usage();
    }
  }
  if (!o.only.empty() && findWorkload(o.only.c_str()) == nullptr) return usage();
  mkdir(o.data.c_str(), 0755);

  printHeader(o.censor, o.plain, o.rounds, o.scale);
  const EmptyRuns empty = measureEmpty(o);
  std::vector<const Workload*> ran;
  std::vector<Measured> family;
  for (const Workload& w : workloads()) {
    if (o.only.empty() ? w.big && !o.big : o.only != w.name) continue;
    ran.push_back(&w);
    const auto bytes = static_cast<std::size_t>(static_cast<double>(w.bytes) * o.scale);
    const RunPlan input = inputOf(o, w, bytes);
    std::vector<std::vector<std::string>> commands = {{o.censor}, {"cat"}, {o.plain}};
    if (w.editorPattern != nullptr) {
      const std::string edit = std::string("s/") + w.editorPattern + "//g";
      commands.push_back({"sed", edit});
      commands.push_back({"perl", "-pe", edit});
    }
    Measured m;
    m.workload = &w;
    m.megabytes =
        w.feed == Feed::File ? fileMegabytes(input.input) : static_cast<double>(bytes) / 1e6;
    m.segments = w.pendingPerByte * static_cast<double>(bytes);
    m.sameOutput = sameOutput(o, w, input);
    m.null = measure(o, w, commands, input, false);
    m.pipe = measure(o, w, commands, input, true);
    if (w.countSyscalls) m.syscalls = countSyscalls(o, input, groupCount(bytes));
    printWorkload(m, empty);
    if (w.shapeSeed != 0) family.push_back(m);
  }
  printRandomFamily(family);
  printLegend(ran);
  return 0;
}

/*
 * Turns the benchmark's measurements into a fixed-width text report on standard output. A header
 * names the columns, each measured workload then adds two timing rows and whatever detail lines
 * apply to it, and a summary of worst ratios and a legend close the report. Figures arrive as
 * vectors indexed by Command, so a position in the vector is what ties a number to its program.
 * Nothing is kept between calls, so the caller's order of calls is the order of the report.
 */
#include "report.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace {

// Takes the first "model name" line, so one processor stands for all. If the file cannot be
// opened, the loop ends at once and the fallback is returned.
std::string processorName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  return "unknown processor";
}

// The date is in UTC, so near midnight it can differ from the local one. Its ten characters and
// the terminator fit the 16-byte buffer.
std::string today() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// The field widths here match the heading row in printHeader; change both together. With censor at
// 0.5 s, cat at 0.25 s and 100 MB of input, the row shows 2.00 under /cat and 200 under MB/s.
void printTimes(const Measured& m, const char* sink, const std::vector<Figure>& f) {
  const double censor = f[kCensor].seconds;
  std::printf("%-13s %7.1f %-4s %8.4f %8.4f %8.4f %6.2f %7.3f %7.0f %8.1f %5s\n", m.workload->name,
              m.megabytes, sink, censor, f[kCat].seconds, f[kPlain].seconds,
              censor / f[kCat].seconds, censor / f[kPlain].seconds, m.megabytes / censor,
              mib(f[kCensor].peakKiB), m.sameOutput ? "yes" : "NO");
}

// sed and perl remove each occurrence once, left to right, and do not
// remove what forms around a removal: not the same output, but what one
// would otherwise run for the simple case.
void printEditors(const Measured& m) {
  // Without a pattern the figures stop at kPlain, and indexing kSed below would run past the end
  // of the vector.
  if (m.workload->editorPattern == nullptr) return;
  const std::string p = m.workload->editorPattern;
  const std::string names[] = {"sed 's/" + p + "//g'", "perl -pe 's/" + p + "//g'"};
  for (int e = kSed; e <= kPerl; ++e) {
    for (int s = 0; s < 2; ++s) {
      const std::vector<Figure>& f = s == 0 ? m.null : m.pipe;
      std::printf("  %-21s %-4s %8.4f s %7.0f MB/s %7.2f x cat (does not cascade)\n",
                  names[e - kSed].c_str(), s == 0 ? "null" : "pipe", f[e].seconds,
                  m.megabytes / f[e].seconds, f[e].seconds / f[kCat].seconds);
    }
  }
}

// Divides by the segment count, so the caller makes sure it is above zero. A peak 4096 KiB over
// the empty run with 1,000,000 segments gives 4.19 bytes a segment. The subtraction is signed, so
// a peak below the empty run's prints as a negative figure.
void printMemory(const Measured& m, const EmptyRuns& empty) {
  const double segments = m.segments;
  const long censor = m.null[kCensor].peakKiB;
  const long plain = m.null[kPlain].peakKiB;
  std::printf(
      "  %.0f pending segments: censor peak %.1f MiB, %.1f MiB over an empty run, %.2f bytes a "
      "segment; plain %.1f MiB, %.2f bytes a segment\n",
      segments, mib(censor), mib(censor - empty.censorKiB),
      static_cast<double>(censor - empty.censorKiB) * 1024.0 / segments, mib(plain),
      static_cast<double>(plain - empty.plainKiB) * 1024.0 / segments);
}

}  // namespace

void printHeader(const std::string& censor, const std::string& plain, int rounds, double scale) {
  std::printf("censor benchmark, %s, %s, %u cores\n", today().c_str(), processorName().c_str(),
              std::thread::hardware_concurrency());
  std::printf("censor: %s\nplain:  %s\n%d rounds, sizes x %.1f, medians of whole-process times\n\n",
              censor.c_str(), plain.c_str(), rounds, scale);
  std::printf("%-13s %7s %-4s %8s %8s %8s %6s %7s %7s %8s %5s\n", "workload", "MB", "out",
              "censor s", "cat s", "plain s", "/cat", "/plain", "MB/s", "RSS MiB", "same");
}

void printWorkload(const Measured& m, const EmptyRuns& empty) {
  printTimes(m, "null", m.null);
  printTimes(m, "pipe", m.pipe);
  printEditors(m);
  if (m.segments > 0) printMemory(m, empty);
  if (!m.syscalls.empty()) std::printf("  %s\n", m.syscalls.c_str());
  // Pushes each workload's rows out as soon as it is done, even when standard output is a file or
  // pipe and would otherwise be buffered.
  std::fflush(stdout);
}

void printRandomFamily(const std::vector<Measured>& members) {
  if (members.empty()) return;
  for (int s = 0; s < 2; ++s) {
    for (const Command by : {kCat, kPlain}) {
      const auto ratioOf = [&](const Measured& m) {
        const std::vector<Figure>& f = s == 0 ? m.null : m.pipe;
        return f[kCensor].seconds / f[by].seconds;
      };
      // The search compares ratios, not times, and the strict comparison keeps the earlier member
      // on a tie: of 1.2, 1.5 and 1.5 the second is reported.
      const Measured* worst = &members.front();
      double ratio = ratioOf(*worst);
      for (const Measured& m : members) {
        if (ratioOf(m) > ratio) {
          worst = &m;
          ratio = ratioOf(m);
        }
      }
      std::printf("random family, worst %-6s %-4s %7.3f  %s (pattern %s)\n",
                  by == kCat ? "/cat" : "/plain", s == 0 ? "null" : "pipe", ratio,
                  worst->workload->name, randomShapePattern(worst->workload->shapeSeed).c_str());
    }
  }
}

void printLegend(const std::vector<const Workload*>& ran) {
  std::printf("\n");
  for (const Workload* w : ran) std::printf("  %-13s %s\n", w->name, w->what);
  std::printf(
      "\n  out null: output to /dev/null; out pipe: into a pipe that cat empties into /dev/null\n"
      "  (cat s is then cat | cat, plain s is censor_plain | cat).\n"
      "  /cat, /plain: censor's median time over cat's and over censor_plain's, the same rules\n"
      "  taken a byte at a time through stdio. MB/s: input over censor's median time.\n"
      "  RSS MiB: censor's peak resident memory. same: censor_plain wrote exactly what censor "
      "wrote.\n"
      "  sed and perl remove each occurrence once and do not cascade: their output differs.\n"
      "  bytes a segment: peak resident memory less an empty run's, over the segments pending\n"
      "  at once (a rough figure for small n: pages of the buffers count too).\n");
}

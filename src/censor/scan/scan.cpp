// Choosing the kernel, making its constants, and handing each scan to it.
#include "censor/scan/scan.h"

#include <cassert>
#include <cstring>

#include "censor/scan/kernels.h"

namespace censor {

// The widest kernel the build lets the filter choose (the CENSOR_SIMD
// option): 0 portable, 1 SSE2, 2 AVX2, 3 AVX-512. Tests of every kernel
// ignore it.
#ifndef CENSOR_SIMD_WIDEST
#define CENSOR_SIMD_WIDEST 3
#endif

// Picks a kernel, prepares a scanner for it, and sends each scan to the widest implementation that
// the build and the kernel allow. makeScanner records the kernel and the rule drawn from the
// pattern, makeLanes then spreads that rule into vector lanes, and the scans read the scanner
// without changing it. The stop scans and skipOccurrences need the lanes made first. A kernel
// counts as able to run only if its code was built and the processor has its instructions; AVX-512
// also needs the AVX2 kernel for the scans it lacks.
bool kernelRuns(Kernel kernel) {
  if (kernel == Kernel::avx512) {
    // Its other scans are the AVX2 kernel's.
#if defined(CENSOR_AVX512_BUILT) && defined(CENSOR_AVX2_BUILT)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#else
    return false;
#endif
  }
  if (kernel == Kernel::avx2) {
#if defined(CENSOR_AVX2_BUILT)
    return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
    return false;
#endif
  }
#if !defined(__SSE2__)
  if (kernel == Kernel::sse2) return false;
#endif
  // What is left is the portable kernel, which runs everywhere, and SSE2 in a build that has it.
  return true;
}

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::portable:
      return "portable";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
    case Kernel::avx512:
      return "avx512";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

Kernel bestKernel() {
  // Worked out at the first call and kept, so later calls repeat no processor checks.
  static const Kernel best = [] {
    // Widest first, as the first kernel that passes is taken. The build's limit counts only here:
    // with CENSOR_SIMD_WIDEST at 1, an AVX2 processor gets SSE2, though kernelRuns still accepts
    // AVX2.
    if (CENSOR_SIMD_WIDEST >= 3 && kernelRuns(Kernel::avx512)) return Kernel::avx512;
    if (CENSOR_SIMD_WIDEST >= 2 && kernelRuns(Kernel::avx2)) return Kernel::avx2;
    if (CENSOR_SIMD_WIDEST >= 1 && kernelRuns(Kernel::sse2)) return Kernel::sse2;
    return Kernel::portable;
  }();
  return best;
}

// Leaves the lanes unmade for a vector kernel, so makeLanes must follow each call before a stop
// scan. The pattern itself is not kept whole: scans that compare more than its head take it again
// as an argument.
void makeScanner(Scanner& s, const unsigned char* pattern, std::size_t length,
                 std::size_t lastFirstIndex, Kernel kernel) {
  s.kernel = kernel;
  StopRule& r = s.rule;
  // The flags below are only ever switched on, so a scanner used again for a shorter pattern would
  // otherwise keep the longer one's tests.
  r = StopRule{};
  if (length >= 1) r.first = pattern[0];
  if (length >= 2) {
    r.second = pattern[1];
    r.pairs = true;
    // For "ab", two a's in a row can be ruled out by the byte after them. For "aab" they are the
    // pattern's own start, so the test stays off and isStop accepts them at once.
    r.doubles = pattern[1] != pattern[0];
  }
  // With triples off, isStop accepts the first two bytes of the pattern without looking at the one
  // after them.
  if (length >= 3 && lastFirstIndex != 1) {
    r.third = pattern[2];
    r.triples = true;
  }
  // A pattern shorter than the head leaves zeros after its bytes, not those of an earlier pattern.
  std::memset(s.head, 0, sizeof s.head);
  const std::size_t inHead = length < sizeof s.head ? length : sizeof s.head;
  copyShort(s.head, pattern, inHead);
  // 0xFF over the first inHead bytes: sixteen bytes of a table that holds
  // sixteen of 0xFF and then sixteen zeros.
  static constexpr unsigned char kOnesThenZeros[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF};
  // With 3 bytes in the head the copy starts at 13, taking three of 0xFF and thirteen zeros.
  // inHead runs from 0 to 16, so the sixteen bytes read stay within the table's 32.
  std::memcpy(s.headMask, kOnesThenZeros + sizeof s.headMask - inHead, sizeof s.headMask);
  s.lanesMade = kernel == Kernel::portable;  // the portable kernel reads the rule alone
}

void makeLanes(Scanner& s) {
  // Calling again costs only this test, until makeScanner clears the flag for a vector kernel.
  if (s.lanesMade) return;
  s.lanesMade = true;
#if defined(CENSOR_AVX2_BUILT)
  if (withAvx2Scans(s.kernel)) {
    avx2::makeLanes(s);
    return;
  }
#endif
  const StopRule& r = s.rule;
  std::memset(s.firstLanes, r.first, sizeof s.firstLanes);
  std::memset(s.secondLanes, r.second, sizeof s.secondLanes);
  std::memset(s.thirdLanes, r.third, sizeof s.thirdLanes);
  std::memset(s.newlineLanes, '\n', sizeof s.newlineLanes);
  // The flags as bytes, turned round: 0xFF where isStop would accept without looking further, 0
  // where the next byte has a say.
  std::memset(s.everyFirst, r.pairs ? 0 : 0xFF, sizeof s.everyFirst);
  std::memset(s.everySecond, r.triples ? 0 : 0xFF, sizeof s.everySecond);
  std::memset(s.everyDouble, r.doubles ? 0 : 0xFF, sizeof s.everyDouble);
}

// Each scan goes to the group's kernel. SSE2 kernels stand in for the
// scans that have no AVX2 kernel of their own, and AVX2 ones for those that
// have no AVX-512 kernel. avx2.cpp is built, for AVX2, where the compiler
// can target it (CENSOR_AVX2_BUILT); avx512.cpp likewise, for AVX-512
// (CENSOR_AVX512_BUILT).

std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  assert(s.lanesMade);
#if defined(CENSOR_AVX2_BUILT)
  // This test must come before the SSE2 one, which takes every kernel but the portable one and
  // would leave the AVX2 code unreached. The same order holds in the scans below.
  if (withAvx2Scans(s.kernel)) return avx2::stopMask64(s, bytes, at);
#endif
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::stopMask64(s, bytes, at);
#endif
  return portable::stopMask64(s, bytes, at);
}

// at + 66 must not pass the readable bytes, as for stopMask64: the last two bytes of the block may
// need followers.
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at) {
  assert(s.lanesMade);
#if defined(CENSOR_AVX2_BUILT)
  if (withAvx2Scans(s.kernel)) return avx2::stopLines64(s, bytes, at);
#endif
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::stopLines64(s, bytes, at);
#endif
  return portable::stopLines64(s, bytes, at);
}

Skipped skipOccurrences(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t most, unsigned char* out, std::size_t room) {
  // skipOf looks for the line end numbered by what is left of most. At zero, every block would
  // seem to hold it, and the search for its bit could run on an empty mask.
  assert(length >= 1 && most >= 1 && s.lanesMade);
#if defined(CENSOR_AVX2_BUILT)
  if (withAvx2Scans(s.kernel)) {
    return avx2::skipOccurrences(s, pattern, length, bytes, at, end, most, out, room);
  }
#endif
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) {
    return sse2::skipOccurrences(s, pattern, length, bytes, at, end, most, out, room);
  }
#endif
  return portable::skipOccurrences(s, pattern, length, bytes, at, end, most, out, room);
}

// Unlike the mask scans, this one is given the end of the bytes, so it needs no 66 readable bytes
// after from.
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end) {
  assert(s.lanesMade);
#if defined(CENSOR_AVX2_BUILT)
  if (withAvx2Scans(s.kernel)) return avx2::findStop(s, bytes, from, end);
#endif
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::findStop(s, bytes, from, end);
#endif
  return portable::findStop(s, bytes, from, end);
}

std::size_t matchLength(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known) {
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) {
    return sse2::matchLength(s, pattern, length, bytes, at, end, known);
  }
#endif
  return portable::matchLength(pattern, length, bytes, at, end, known);
}

// Only the scanner's kernel is read here, so the lanes need not be made; the same goes for
// periodEnd, compactBytes and the two entry scans.
std::size_t runEnd(const Scanner& s, const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value) {
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::runEnd(bytes, from, end, value);
#endif
  return portable::runEnd(bytes, from, end, value);
}

std::size_t periodEnd(const Scanner& s, const unsigned char* bytes, std::size_t from,
                      std::size_t end, std::size_t period) {
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::periodEnd(bytes, from, end, period);
#endif
  return portable::periodEnd(bytes, from, end, period);
}

Compacted compactBytes(const Scanner& s, const unsigned char* bytes, std::size_t from,
                       std::size_t end, unsigned char drop, std::size_t most, unsigned char* out) {
#if defined(CENSOR_AVX512_BUILT)
  // The kernels are compared by name here, not through withAvx2Scans, because AVX-512 has its own
  // compaction and would otherwise be sent to the AVX2 one.
  if (s.kernel == Kernel::avx512) return avx512::compactBytes(bytes, from, end, drop, most, out);
#endif
#if defined(CENSOR_AVX2_BUILT)
  if (s.kernel == Kernel::avx2) return avx2::compactBytes(bytes, from, end, drop, most, out);
#endif
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::compactBytes(bytes, from, end, drop, most, out);
#endif
  // Whichever kernel runs, only the first `written` bytes of out are the result: the block moves
  // in compactOf may overwrite a few bytes past them.
  return portable::compactBytes(bytes, from, end, drop, most, out);
}

// The value's type takes no part in deduction, so Entry comes from the array alone, and a plain
// integer constant can be passed for entries of one or two bytes.
template <class Entry>
std::size_t entryRunEnd(const Scanner& s, const Entry* entries, std::size_t from, std::size_t size,
                        std::type_identity_t<Entry> value) {
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::entryRunEnd(entries, from, size, value);
#endif
  return portable::entryRunEnd(entries, from, size, value);
}

// Counts entries equal to value from the last one down, and stops at limit: for 5, 7, 7, 7 and
// value 7, a limit of 2 gives 2 and a limit of 9 gives 3.
template <class Entry>
std::size_t topRunLength(const Scanner& s, const Entry* entries, std::size_t size,
                         std::type_identity_t<Entry> value, std::size_t limit) {
#if defined(__SSE2__)
  if (s.kernel != Kernel::portable) return sse2::topRunLength(entries, size, value, limit);
#endif
  return portable::topRunLength(entries, size, value, limit);
}

#define CENSOR_INSTANTIATE(Entry)                                                                  \
  template std::size_t entryRunEnd(const Scanner&, const Entry*, std::size_t, std::size_t, Entry); \
  template std::size_t topRunLength(const Scanner&, const Entry*, std::size_t, Entry, std::size_t);
// Callers in other files link to these copies, so a new entry type must join the list, which the
// kernels' templates need as well.
CENSOR_FOR_EACH_ENTRY_TYPE(CENSOR_INSTANTIATE)
#undef CENSOR_INSTANTIATE

}  // namespace censor

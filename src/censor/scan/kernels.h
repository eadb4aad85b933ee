#pragma once

// The kernels behind scan.h, one namespace each; only scan.cpp and the
// kernels' own files see them. Each function finds what its namesake in
// scan.h finds.

#include "censor/scan/scan.h"

namespace censor {

// nextStopBlock over a kernel's stopLines64 (`lines`, a lambda of the
// kernel's file, so that each file has its own copy of the template).
template <class Lines>
inline StopBlock stopBlockOf(const Scanner& s, const unsigned char* bytes, std::size_t at,
                             std::size_t end, std::size_t most, Lines lines) {
  std::size_t counted = 0;
  for (; at + 66 <= end; at += 64) {
    const StopLines block = lines(s, bytes, at);
    if (block.stops != 0 || counted + block.lineCount >= most) return {at, block, counted, true};
    counted += block.lineCount;
  }
  return {at, {}, counted, false};
}

namespace portable {
bool isStop(const StopRule& r, const unsigned char* bytes, std::size_t i, std::size_t end);
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopBlock nextStopBlock(const Scanner& s, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t most);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
std::size_t matchLength(const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known);
std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value);
std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
// For entries of one, two and four bytes.
template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit);
template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value);
}  // namespace portable

namespace sse2 {
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopBlock nextStopBlock(const Scanner& s, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t most);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
std::size_t matchLength(const Scanner& s, const unsigned char* pattern, std::size_t length,
                        const unsigned char* bytes, std::size_t at, std::size_t end,
                        std::size_t known);
std::size_t runEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                   unsigned char value);
std::size_t periodEnd(const unsigned char* bytes, std::size_t from, std::size_t end,
                      std::size_t period);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
// For entries of one, two and four bytes.
template <class Entry>
std::size_t topRunLength(const Entry* entries, std::size_t size, Entry value, std::size_t limit);
template <class Entry>
std::size_t entryRunEnd(const Entry* entries, std::size_t from, std::size_t size, Entry value);
}  // namespace sse2

namespace avx2 {
std::uint64_t stopMask64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopLines stopLines64(const Scanner& s, const unsigned char* bytes, std::size_t at);
StopBlock nextStopBlock(const Scanner& s, const unsigned char* bytes, std::size_t at,
                        std::size_t end, std::size_t most);
std::size_t findStop(const Scanner& s, const unsigned char* bytes, std::size_t from,
                     std::size_t end);
Compacted compactBytes(const unsigned char* bytes, std::size_t from, std::size_t end,
                       unsigned char drop, std::size_t most, unsigned char* out);
}  // namespace avx2

}  // namespace censor

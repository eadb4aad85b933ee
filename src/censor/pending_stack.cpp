#include "censor/pending_stack.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace censor {

namespace {

// Blocks from this size on are mapped; below it they come from malloc.
constexpr std::size_t kMappedBytes = std::size_t{4} << 20;

void* mapBlock(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Large pages make touching hundreds of megabytes of stack far cheaper,
// but the last one, partly used, is taken whole: 2 MiB. They are asked for
// once a stack holds this many entries, so that the most they add is a
// sixteenth of a byte a segment, whatever the entry width.
constexpr std::size_t kLargePageEntries = std::size_t{32} << 20;

void adviseLarge(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace

void freeBlock(void* entries, const void* inlineEntries, std::size_t bytes) {
  if (entries == inlineEntries) return;
  if (bytes >= kMappedBytes) {
    ::munmap(entries, bytes);
  } else {
    std::free(entries);
  }
}

void* growBlock(void* entries, const void* inlineEntries, std::size_t bytes, std::size_t count) {
  const std::size_t newBytes = bytes * 2;
  void* grown = nullptr;
  if (newBytes < kMappedBytes) {
    if (entries == inlineEntries) {
      grown = std::malloc(newBytes);
      if (grown != nullptr) std::memcpy(grown, entries, bytes);
    } else {
      grown = std::realloc(entries, newBytes);
    }
  } else if (bytes < kMappedBytes) {
    grown = mapBlock(newBytes);
    if (grown != nullptr) {
      std::memcpy(grown, entries, bytes);
      if (entries != inlineEntries) std::free(entries);
    }
  } else {
#ifdef MREMAP_MAYMOVE
    grown = ::mremap(entries, bytes, newBytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) grown = nullptr;
#else
    grown = mapBlock(newBytes);
    if (grown != nullptr) {
      std::memcpy(grown, entries, bytes);
      ::munmap(entries, bytes);
    }
#endif
  }
  if (grown == nullptr) throw std::bad_alloc();
  if (newBytes >= kMappedBytes && count >= kLargePageEntries) adviseLarge(grown, newBytes);
  return grown;
}

}  // namespace censor

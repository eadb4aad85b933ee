#include "censor/pending_stack.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Blocks from this size on are mapped; below it they come from malloc.
constexpr std::size_t kMappedBytes = std::size_t{4} << 20;

bool isMapped(const PendingStack& stack) {
  return stack.capacity * sizeof(std::int32_t) >= kMappedBytes;
}

void* mapBlock(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Large pages make touching hundreds of megabytes of stack far cheaper.
void adviseLarge(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  ::madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace

PendingStack::~PendingStack() {
  if (entries == inlineEntries) return;
  if (isMapped(*this)) {
    ::munmap(entries, capacity * sizeof(std::int32_t));
  } else {
    std::free(entries);
  }
}

void growStack(PendingStack& stack) {
  const std::size_t oldBytes = stack.capacity * sizeof(std::int32_t);
  const std::size_t newBytes = oldBytes * 2;
  void* grown = nullptr;
  if (newBytes < kMappedBytes) {
    if (stack.entries == stack.inlineEntries) {
      grown = std::malloc(newBytes);
      if (grown != nullptr) std::memcpy(grown, stack.entries, oldBytes);
    } else {
      grown = std::realloc(stack.entries, newBytes);
    }
  } else if (oldBytes < kMappedBytes) {
    grown = mapBlock(newBytes);
    if (grown != nullptr) {
      std::memcpy(grown, stack.entries, oldBytes);
      if (stack.entries != stack.inlineEntries) std::free(stack.entries);
    }
  } else {
#ifdef MREMAP_MAYMOVE
    grown = ::mremap(stack.entries, oldBytes, newBytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) grown = nullptr;
#else
    grown = mapBlock(newBytes);
    if (grown != nullptr) {
      std::memcpy(grown, stack.entries, oldBytes);
      ::munmap(stack.entries, oldBytes);
    }
#endif
  }
  if (grown == nullptr) throw std::bad_alloc();
  if (newBytes >= kMappedBytes) adviseLarge(grown, newBytes);
  stack.entries = static_cast<std::int32_t*>(grown);
  stack.capacity *= 2;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The held-back segments of one line, bottom oldest, one signed 32-bit
// lastIndex each: the segment is the first lastIndex + 1 pattern bytes.
//
// A few entries live inside the record, so most lines never allocate. Past
// that the entries grow in one block; a large block is mapped memory that
// grows by remapping, never by copying, so a line with tens of millions of
// pending segments costs four bytes a segment and a little slack.
struct PendingStack {
  static constexpr std::size_t kInlineEntries = 16;

  std::int32_t* entries = inlineEntries;
  std::size_t size = 0;
  std::size_t capacity = kInlineEntries;
  std::int32_t inlineEntries[kInlineEntries] = {};

  PendingStack() = default;
  PendingStack(const PendingStack&) = delete;
  PendingStack& operator=(const PendingStack&) = delete;
  ~PendingStack();
};

// Makes room for more entries; an allocation failure throws std::bad_alloc.
void growStack(PendingStack& stack);

inline void push(PendingStack& stack, std::int32_t lastIndex) {
  if (stack.size == stack.capacity) growStack(stack);
  stack.entries[stack.size++] = lastIndex;
}

// Pushes n one-byte segments (lastIndex 0).
inline void pushZeros(PendingStack& stack, std::size_t n) {
  while (stack.capacity - stack.size < n) growStack(stack);
  if (n > 0) std::memset(stack.entries + stack.size, 0, n * sizeof(std::int32_t));
  stack.size += n;
}

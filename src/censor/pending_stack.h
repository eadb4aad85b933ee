#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace censor {

// The held-back segments of one line, bottom oldest, one lastIndex each:
// the segment is the first lastIndex + 1 pattern bytes. An entry is the
// narrowest unsigned type that holds every lastIndex of the group's pattern
// (entryWidth): a byte for patterns of ordinary length, so that a pending
// segment costs about as much memory as the byte that began it.
//
// A few entries live inside the record, so most lines never allocate. Past
// that the entries grow in one block; a large block is mapped memory that
// grows by remapping, never by copying, so a line with tens of millions of
// pending segments costs one entry a segment and a little slack. The stages
// are set in bytes, the same for every entry width.
template <class Entry>
struct PendingStack {
  static constexpr std::size_t kInlineBytes = 64;
  static constexpr std::size_t kInlineEntries = kInlineBytes / sizeof(Entry);

  Entry* entries = inlineEntries;
  std::size_t size = 0;
  std::size_t capacity = kInlineEntries;
  Entry inlineEntries[kInlineEntries] = {};

  PendingStack() = default;
  PendingStack(const PendingStack&) = delete;
  PendingStack& operator=(const PendingStack&) = delete;
  ~PendingStack();
};

// Entries of 1, 2 or 4 bytes: for patterns of up to 256 bytes, up to 65,536
// and beyond (every lastIndex is below the length).
enum class EntryWidth : unsigned char { one = 1, two = 2, four = 4 };

inline EntryWidth entryWidth(std::int32_t patternLength) {
  if (patternLength <= 0x100) return EntryWidth::one;
  if (patternLength <= 0x10000) return EntryWidth::two;
  return EntryWidth::four;
}

// The block behind a stack of any width, in bytes. growBlock doubles it,
// moving the `bytes` in use from `entries` (the inline entries when it is
// `inlineEntries`), `count` entries; an allocation failure throws
// std::bad_alloc.
void* growBlock(void* entries, const void* inlineEntries, std::size_t bytes, std::size_t count);
void freeBlock(void* entries, const void* inlineEntries, std::size_t bytes);

template <class Entry>
PendingStack<Entry>::~PendingStack() {
  freeBlock(entries, inlineEntries, capacity * sizeof(Entry));
}

// Makes room for more entries.
template <class Entry>
void growStack(PendingStack<Entry>& stack) {
  stack.entries = static_cast<Entry*>(growBlock(stack.entries, stack.inlineEntries,
                                                stack.capacity * sizeof(Entry), stack.capacity));
  stack.capacity *= 2;
}

template <class Entry>
inline void push(PendingStack<Entry>& stack, std::type_identity_t<Entry> lastIndex) {
  if (stack.size == stack.capacity) growStack(stack);
  stack.entries[stack.size++] = lastIndex;
}

// Pushes n one-byte segments (lastIndex 0).
template <class Entry>
inline void pushZeros(PendingStack<Entry>& stack, std::size_t n) {
  while (stack.capacity - stack.size < n) growStack(stack);
  if (n > 0) std::memset(stack.entries + stack.size, 0, n * sizeof(Entry));
  stack.size += n;
}

}  // namespace censor

#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "censor/scan/scan.h"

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
// and beyond (every lastIndex is below the length). The entry types are the
// ones CENSOR_FOR_EACH_ENTRY_TYPE lists (scan.h).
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

// Whether an entry holds lastIndex: each is below the pattern's length,
// which entryWidth chose the entries for.
template <class Entry>
constexpr bool entryHolds(std::int32_t lastIndex) {
  return lastIndex >= 0 &&
         static_cast<std::uint32_t>(lastIndex) <= std::numeric_limits<Entry>::max();
}

// lastIndex is not deduced (std::type_identity_t): Entry comes from the
// stack alone, and an index of any integer type, such as the literal 0,
// converts to it.
template <class Entry>
inline void push(PendingStack<Entry>& stack, std::type_identity_t<Entry> lastIndex) {
  if (stack.size == stack.capacity) growStack(stack);
  stack.entries[stack.size++] = lastIndex;
}

// Makes room for n more entries.
template <class Entry>
void reserveMore(PendingStack<Entry>& stack, std::size_t n) {
  while (stack.capacity - stack.size < n) growStack(stack);
}

// Pushes n segments with the same lastIndex.
template <class Entry>
inline void pushSame(PendingStack<Entry>& stack, std::size_t n,
                     std::type_identity_t<Entry> lastIndex) {
  reserveMore(stack, n);
  std::fill_n(stack.entries + stack.size, n, lastIndex);
  stack.size += n;
}

// The stack as the rules see it: lastIndex values of the pattern, whatever
// the entries' width.

// The top segment's lastIndex; the stack is not empty.
template <class Entry>
inline std::int32_t top(const PendingStack<Entry>& stack) {
  assert(stack.size > 0);
  return static_cast<std::int32_t>(stack.entries[stack.size - 1]);
}

// Makes the top segment the first lastIndex + 1 pattern bytes; the stack is
// not empty.
template <class Entry>
inline void setTop(PendingStack<Entry>& stack, std::int32_t lastIndex) {
  assert(stack.size > 0 && entryHolds<Entry>(lastIndex));
  stack.entries[stack.size - 1] = static_cast<Entry>(lastIndex);
}

// Removes the top n segments (n <= size).
template <class Entry>
inline void pop(PendingStack<Entry>& stack, std::size_t n = 1) {
  assert(n <= stack.size);
  stack.size -= n;
}

// The lastIndex of segment i, counted from the bottom (i < size).
template <class Entry>
inline std::int32_t entryAt(const PendingStack<Entry>& stack, std::size_t i) {
  assert(i < stack.size);
  return static_cast<std::int32_t>(stack.entries[i]);
}

// How many segments, counted down from the top, have this lastIndex, at
// most `limit`.
template <class Entry>
inline std::size_t topRunLength(const Scanner& s, const PendingStack<Entry>& stack,
                                std::int32_t lastIndex, std::size_t limit) {
  assert(entryHolds<Entry>(lastIndex));
  return topRunLength(s, stack.entries, stack.size, static_cast<Entry>(lastIndex), limit);
}

// The first segment after segment i (i < size) whose lastIndex differs
// from segment i's, or size: where the run of equal segments from i ends.
template <class Entry>
inline std::size_t equalRunEnd(const Scanner& s, const PendingStack<Entry>& stack, std::size_t i) {
  assert(i < stack.size);
  return entryRunEnd(s, stack.entries, i + 1, stack.size, stack.entries[i]);
}

}  // namespace censor

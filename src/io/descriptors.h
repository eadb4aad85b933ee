#pragma once

#include <cstddef>
#include <cstdint>

namespace censor {

// What an input descriptor is, as far as waiting goes: a regular file never
// makes a read wait; a terminal does, and its end is one key press, after
// which more may be typed; anything else (a pipe, a socket) may wait.
enum class DescriptorKind : unsigned char { regular, terminal, other };

DescriptorKind descriptorKind(int fd);

// Whether a read of fd may wait now: false for a regular file, and for a
// pipe or socket that has bytes (or its end) ready.
bool mayWait(int fd, DescriptorKind kind);

// Reads up to n bytes into `into`; 0 at the end of input. Interrupted reads
// are retried; a non-blocking descriptor with nothing to read is waited
// for, after calling beforeWait(context). A failure throws Error
// ("read error: <reason>").
std::size_t readSome(int fd, unsigned char* into, std::size_t n, void (*beforeWait)(void*),
                     void* context);

// Reads up to n bytes from offset `at` of fd, a file, into `into`, leaving
// the descriptor's own offset where it is, as one read does: fewer than n
// where fewer lie there, 0 at the end. Interrupted reads are retried; a
// failure throws Error ("read error: <reason>").
std::size_t readSomeAt(int fd, unsigned char* into, std::size_t n, std::uint64_t at);

// readSomeAt until n bytes are read; fewer only where the file ends first.
std::size_t readAt(int fd, unsigned char* into, std::size_t n, std::uint64_t at);

}  // namespace censor

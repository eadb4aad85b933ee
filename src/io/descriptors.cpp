/*
 * Turns read and poll calls into a byte count, 0 at the end of input, or a thrown Error. The
 * answer of descriptorKind steers mayWait, while readSome finds out by itself when it must block.
 * Reads at an offset leave alone the position that readSome advances.
 */
#include "io/descriptors.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <censor/error.h>

namespace censor {

namespace {

[[noreturn]] void failRead(int error) {
  throw Error(std::string("read error: ") + std::strerror(error), error);
}

}  // namespace

DescriptorKind descriptorKind(int fd) {
  if (::isatty(fd) == 1) return DescriptorKind::terminal;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return DescriptorKind::regular;
  return DescriptorKind::other;
}

bool mayWait(int fd, DescriptorKind kind) {
  if (kind == DescriptorKind::regular) return false;
  if (kind == DescriptorKind::terminal) return true;
  pollfd p{fd, POLLIN, 0};
  // A zero timeout only asks. A closed pipe counts as ready too, and a failed poll as a read that
  // may wait.
  return ::poll(&p, 1, 0) != 1;
}

std::size_t readSome(int fd, unsigned char* into, std::size_t n, void (*beforeWait)(void*),
                     void* context) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) failRead(errno);
    // Runs before each poll, which has no time limit; afterwards the read is tried again.
    beforeWait(context);
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) failRead(errno);
    }
  }
}

std::size_t readSomeAt(int fd, unsigned char* into, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(at));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) failRead(errno);
  }
}

std::size_t readAt(int fd, unsigned char* into, std::size_t n, std::uint64_t at) {
  std::size_t done = 0;
  while (done < n) {
    // A short read is continued: 60 of 100 bytes leave 40 to ask for at offset at + 60.
    const std::size_t got = readSomeAt(fd, into + done, n - done, at + done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

}  // namespace censor

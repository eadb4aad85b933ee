#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <censor/censor.h>

namespace {

// One line "censor: <message>" on standard error, built without allocating
// (memory may be what ran out) and written in one go, so that it arrives
// whole. If standard error is gone too there is no one left to tell.
int fail(const char* message) {
  char line[512];
  int n = std::snprintf(line, sizeof line, "censor: %s\n", message);
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) >= sizeof line) {
    n = static_cast<int>(sizeof line) - 1;
    line[n - 1] = '\n';
  }
  const ssize_t ignored = ::write(2, line, static_cast<std::size_t>(n));
  (void)ignored;
  return 1;
}

// A pipe to or from the command holds at least this much. At the default
// 64 KiB the processes on either side and this one take turns; with room
// for two of its reads, the one upstream writes the next while this one
// censors the last, and the one downstream reads while this one writes
// (prose through `cat | censor | cat`: 0.6 to 0.7 of the time).
constexpr int kPipeBytes = 256 * 1024;

// Widens `fd` to kPipeBytes when it is a pipe that holds less; never
// narrows one. Where the system refuses (its limits on pipe memory), the
// pipe stays as it is, which changes only the speed.
// (Only Linux sizes pipes; elsewhere they stay as they are.)
void widenPipe(int fd) {
#if defined(F_GETPIPE_SZ) && defined(F_SETPIPE_SZ)
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#else
  (void)fd;
#endif
}

}  // namespace

// Filters standard input to standard output; arguments are ignored. A run
// that cannot go on has still written every byte it had decided on.
int main() {
  widenPipe(0);
  widenPipe(1);
  try {
    censor::censorDescriptors(0, 1);
    return 0;
  } catch (const censor::Error& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    // The stack, the pattern or the store of given-back bytes could not grow.
    char message[128];
    std::snprintf(message, sizeof message, "memory error: %s", std::strerror(ENOMEM));
    return fail(message);
  }
}

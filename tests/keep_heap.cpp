// The tests make and drop buffers of a megabyte by the thousand (an output
// over memory is one). glibc's malloc hands the top of its heap back to the
// kernel once a little more than two such buffers lie free there, and every
// later buffer then has its pages faulted in and cleared anew: whether that
// happens turns on a few kilobytes of other allocations, and it made one
// test forty times slower. The test process keeps what it frees instead.
#include <malloc.h>

namespace {

const bool kHeapKept = [] {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  return true;
}();

}  // namespace

/*
 * Fills in the streams' fields by hand over memory, so tests need no descriptor.
 */
#include "memory_io.h"

namespace censor {

InputSource inputOver(const std::string& bytes) {
  InputSource in;
  // Three bytes put `end` three past the headroom, with kOverReadMargin zeros after it.
  in.buffer.assign(kHeadroomBytes + bytes.size() + kOverReadMargin, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    in.buffer[kHeadroomBytes + i] = static_cast<unsigned char>(bytes[i]);
  }
  in.readAt = kHeadroomBytes;
  in.pos = kHeadroomBytes;
  in.end = kHeadroomBytes + bytes.size();
  return in;
}

OutputSink memoryOutput() {
  OutputSink out;
  out.fd = -1;
  out.buffer.resize(std::size_t{1} << 20);
  return out;
}

std::string written(const OutputSink& out) {
  // The length comes from `used`, so NULs are kept.
  return {reinterpret_cast<const char*>(out.buffer.data()), out.used};
}

}  // namespace censor

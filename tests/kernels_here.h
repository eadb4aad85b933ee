#pragma once

#include <vector>

#include "censor/scan/scan.h"

namespace censor {

// Every scan kernel that this build and processor can run, narrowest first:
// the tests hold each of them to the same definitions.
inline std::vector<Kernel> kernelsHere() {
  std::vector<Kernel> kernels;
  for (Kernel k : {Kernel::portable, Kernel::sse2, Kernel::avx2, Kernel::avx512}) {
    if (kernelRuns(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace censor

// The command's pipeline with its shape given, for the benchmark: how the
// pipeline scales is measured against itself with one worker.
//   censor_pipeline WORKERS [CHUNK_KIB [IN_FLIGHT]] < input > output
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <censor/error.h>

#include "parallel/pipeline.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: censor_pipeline WORKERS [CHUNK_KIB [IN_FLIGHT]] < input > output\n", stderr);
    return 2;
  }
  const auto workers = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  // The command's shape, but for the number of workers.
  censor::PipelineShape shape =
      censor::pipelineWith(workers < 1 ? 1 : workers, censor::bytesLeft(0));
  if (argc >= 3) shape.chunkBytes = std::strtoull(argv[2], nullptr, 10) * 1024;
  if (argc >= 4) shape.chunksInFlight = std::strtoull(argv[3], nullptr, 10);
  try {
    censor::runPipeline(0, 1, shape);
    return 0;
  } catch (const censor::Error& e) {
    std::fprintf(stderr, "censor_pipeline: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fputs("censor_pipeline: memory error\n", stderr);
  }
  return 1;
}

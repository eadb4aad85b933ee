#pragma once

#include <cstddef>
#include <cstdint>

namespace censor {

// How the pipeline over a file is laid out: the bytes of text a chunk
// holds, and how far one grows to hold a line that does not fit (0: not
// at all; a longer line is censored where it stands, by the sequential
// path); the threads that censor chunks; the chunks in flight at once
// (read, being censored, or waiting to be written), which bounds memory;
// and the blocks in which the splitter reads the file, counting the line
// ends of each while it is still in the cache.
struct PipelineShape {
  std::size_t chunkBytes = std::size_t{128} * 1024;
  std::size_t grownChunkBytes = 0;
  unsigned workers = 1;
  std::size_t chunksInFlight = 4;
  std::size_t readBytes = std::size_t{256} * 1024;
  // A group with at least this many lines left, which seem to span at
  // least guessChunks chunks, is guessed to go on past the next chunk: its
  // chunks are cut without counting its lines, which the workers count (0
  // lines: never).
  std::int32_t guessLines = std::int32_t{1} << 16;
  std::size_t guessChunks = 32;
  // Where chunks hold nothing but small groups, the next chunk is cut at a
  // group head guessed among this many bytes before its end, which the
  // workers confirm, without reading the groups before it (0: never).
  std::size_t cutWindow = 4096;
};

// Below this many bytes left to read, a file is censored on one thread.
// Starting the threads and touching the chunks' memory for the first time
// (a page fault every 4 KiB, a few microseconds each on a virtual machine)
// costs the pipeline a few milliseconds: from here on, prose comes out
// sooner through it, and input that the sequential path censors at several
// GB/s (long runs of one letter) a millisecond or two later.
inline constexpr std::size_t kPipelineMinBytes = std::size_t{4} << 20;

// The CPUs this process may run on: its affinity mask, which taskset
// narrows; at least 1.
unsigned cpusAvailable();

// The shape for this many workers over a file with this many bytes left:
// two chunks in flight per worker and two more, four and four from 64 MiB
// on, so that workers never wait for the chunks' writing or for one
// another while memory stays at a few tens of MiB; chunks of an eighth of
// what each chunk in flight would get of the file, from 128 KiB to
// 512 KiB, which grow to 512 KiB for a longer line.
PipelineShape pipelineWith(unsigned workers, std::size_t bytes);

// The shape the command uses with this many CPUs: pipelineWith a worker on
// each CPU but one (the splitter's), at most ten.
PipelineShape pipelineFor(unsigned cpus, std::size_t bytes);

// How many bytes are left to read from `input` when it is a regular file,
// from its offset; 0 for anything else.
std::size_t bytesLeft(int input);

// Whether the command censors `input` in parallel: it is a regular file
// with at least kPipelineMinBytes left from its offset, the output is not a
// terminal (which gets each line as it ends), and at least three CPUs are
// available: on two, the one worker censors as slowly as the sequential
// path, and the reader's work comes on top.
bool pipelinePays(int input, int output, unsigned cpus);

// The group format from `input`, a regular file read from its offset to its
// end, to `output`: the same bytes as runDescriptors writes. One thread (the
// caller's) reads the file and cuts each group's lines into chunks of whole
// lines; `shape.workers` threads, started with the first chunk, read chunks
// from the file at their offsets, censor them into buffers of their own, and
// take turns at writing them in input order: whichever finds the next chunk
// to write censored writes it, and those after it that are censored too.
// With no workers (or no thread to be had), the caller's thread censors and
// writes each chunk as it cuts it. A descriptor that cannot be
// read at an offset is censored on the caller's thread alone. A failed
// write throws at once; memory running out, a failed read, a pattern too
// long or a file that changes while it is read throw once every chunk
// before them has been written, with what the line in progress had
// decided: the output is a prefix of the whole run's, as on one thread.
void runPipeline(int input, int output, const PipelineShape& shape);

}  // namespace censor

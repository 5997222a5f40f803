#pragma once

// Frame ranges and their division into contiguous chunks, one per farm task. Plain values, so
// they are tested without the module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnu::cli {

// Inclusive frame numbers.
struct FrameRange {
  int first = 0;
  int last = 0;
  int count() const { return last - first + 1; }
  friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// The index-th of count contiguous chunks of range (index 0 .. count-1). Chunks differ in
// length by at most one frame and together hold every frame of range exactly once, in order.
// A chunk is empty (nothing) only when count exceeds the frames.
std::optional<FrameRange> chunkOf(const FrameRange& range, int index, int count);

// The index-th chunk of size frames (the last may be shorter); empty past the end of range.
std::optional<FrameRange> chunkOfSize(const FrameRange& range, int index, int size);

// How many chunks of size frames range makes.
int chunkCountOfSize(const FrameRange& range, int size);

// --chunk as given: "I/N", "I" (with --chunk-size), or "slurm".
struct ChunkRequest {
  int index = 0;
  int count = 0;  // 0: the chunks are of --chunk-size frames
};

// Reads the environment variable name, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// Parses --chunk with --chunk-size when it was given. "slurm" takes the index from
// SLURM_ARRAY_TASK_ID and the count from SLURM_ARRAY_TASK_COUNT (or --chunk-size), and refuses
// an array that does not start at 0, as one re-submitted with a single index would. Throws
// CliError (exit 2) saying what is wrong.
ChunkRequest parseChunk(std::string_view text, std::optional<int> chunkSize,
                        const Environment& environment);

// The frames of range the request selects (see chunkOf and chunkOfSize).
std::optional<FrameRange> selectChunk(const FrameRange& range, const ChunkRequest& request,
                                      int chunkSize);

// "12-29", or "12" for one frame.
std::string rangeText(const FrameRange& range);

}  // namespace tarnu::cli

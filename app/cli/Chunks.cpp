/*
 * Turns the text of --chunk and --chunk-size into an index with either a chunk count or a chunk
 * length, and later into the inclusive frame numbers to render. parseChunk checks the text without
 * knowing the frames; selectChunk then applies its request to a range through chunkOf or
 * chunkOfSize. A count of 0 in the request marks that the length decides, so the same chunk size
 * has to reach both steps. User mistakes throw CliError, while an index that selects no frames
 * gives nullopt.
 */
#include "app/cli/Chunks.h"

#include <algorithm>
#include <cstdlib>

#include "app/cli/CliError.h"
#include "app/cli/Numbers.h"

namespace tarnu::cli {

namespace {

int slurmNumber(const Environment& environment, const char* name) {
  const std::optional<std::string> value = environment(name);
  if (!value)
    throw CliError(std::string("--chunk slurm: ") + name +
                   " is not set (run it inside an sbatch --array job, or give --chunk I/N)");
  const std::optional<int> number = parseWholeNumber(*value);
  if (!number)
    throw CliError(std::string("--chunk slurm: ") + name + "=" + quote(*value) +
                   " is not a whole number");
  return *number;
}

// Digits beyond what parseWholeNumber reads: a number, but out of range rather than malformed.
bool tooLargeNumber(std::string_view text) {
  // Length alone decides, so ten digits pass even when the first ones are zeros.
  return text.size() > 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<FrameRange> chunkOf(const FrameRange& range, int index, int count) {
  if (count < 1 || index < 0 || index >= count) return std::nullopt;
  // The products below need 64 bits: index 99999 times 100000 frames is near 10^10, past an int.
  const long long frames = range.count();
  // Boundaries at floor(i·F/N): lengths differ by at most one and the chunks tile the range.
  const int begin = range.first + int(index * frames / count);
  // This is also the begin of the next chunk, so no frame is lost or doubled: frames 0-9 in 4
  // chunks give 0-1, 2-4, 5-6 and 7-9.
  const int end = range.first + int((index + 1) * frames / count);
  // An empty chunk need not be the last: 2 frames in 3 chunks have boundaries 0, 0, 1, 2, so chunk
  // 0 is the empty one.
  if (end == begin) return std::nullopt;
  return FrameRange{begin, end - 1};
}

int chunkCountOfSize(const FrameRange& range, int size) {
  // Division rounded up: 10 frames of size 4 give (10 + 3) / 4 = 3 chunks. The size test also
  // keeps zero out of the divisor.
  return size < 1 ? 0 : int((static_cast<long long>(range.count()) + size - 1) / size);
}

std::optional<FrameRange> chunkOfSize(const FrameRange& range, int index, int size) {
  if (size < 1 || index < 0 || index >= chunkCountOfSize(range, size)) return std::nullopt;
  const long long begin = range.first + static_cast<long long>(index) * size;
  // Frames 0-9 by 4: chunk 2 begins at 8 and would end at 11, so range.last cuts it to 9.
  return FrameRange{int(begin), int(std::min<long long>(range.last, begin + size - 1))};
}

std::optional<std::string> processEnvironment(const char* name) {
  // A variable set to empty text comes back as an empty string, which callers can tell from an
  // unset one.
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

ChunkRequest parseChunk(std::string_view text, std::optional<int> givenChunkSize,
                        const Environment& environment) {
  const std::string given(text);
  if (givenChunkSize && *givenChunkSize < 1)
    throw CliError("--chunk-size " + std::to_string(*givenChunkSize) +
                   " is out of range: 1 or more");
  const int chunkSize = givenChunkSize.value_or(0);  // 0: not given
  ChunkRequest request;
  if (given == "slurm") {
    request.index = slurmNumber(environment, "SLURM_ARRAY_TASK_ID");
    if (const auto min = environment("SLURM_ARRAY_TASK_MIN"); min && *min != "0")
      throw CliError("--chunk slurm needs the whole array 0..N-1, but it starts at " + *min +
                     "; to re-run one chunk give --chunk I/N");
    if (chunkSize == 0) {
      request.count = slurmNumber(environment, "SLURM_ARRAY_TASK_COUNT");
      // An array 0-6 with step 2 has 4 tasks numbered 0, 2, 4, 6, and those numbered 4 and 6 stop
      // here.
      if (request.index >= request.count)
        throw CliError("--chunk slurm: task " + std::to_string(request.index) + " of an array of " +
                       std::to_string(request.count) +
                       " tasks: the array must be 0..N-1 with a step of 1");
    }
    return request;
  }
  auto bad = [&] {
    return CliError("--chunk " + quote(given) + " is not I/N (chunk I of N, counted from 0)" +
                    (chunkSize ? ", a chunk index" : "") + " or slurm");
  };
  const auto slash = given.find('/');
  if (slash == std::string::npos) {
    const auto index = parseWholeNumber(given);
    if (!index && tooLargeNumber(given))
      throw CliError("--chunk " + quote(given) + " is out of range: I from 0 to 999999999");
    if (!index) throw bad();
    if (chunkSize == 0)
      throw CliError("--chunk " + quote(given) + " needs a count (I/N) or --chunk-size");
    request.index = *index;
    return request;
  }
  if (chunkSize != 0) throw CliError("give --chunk I/N or --chunk-size with an index, not both");
  const std::string indexText = given.substr(0, slash), countText = given.substr(slash + 1);
  const auto index = parseWholeNumber(indexText);
  const auto count = parseWholeNumber(countText);
  // Form is judged before range: 1/x gets the message about the form, 4/4 the one about the range.
  if ((!index && !tooLargeNumber(indexText)) || (!count && !tooLargeNumber(countText))) throw bad();
  if (!index || !count || *count < 1 || *index >= *count)
    throw CliError("--chunk " + quote(given) +
                   " is out of range: N from 1 to 999999999, I from 0 to N-1");
  request.index = *index;
  request.count = *count;
  return request;
}

std::optional<FrameRange> selectChunk(const FrameRange& range, const ChunkRequest& request,
                                      int chunkSize) {
  return request.count > 0 ? chunkOf(range, request.index, request.count)
                           : chunkOfSize(range, request.index, chunkSize);
}

std::string rangeText(const FrameRange& range) {
  return range.first == range.last ? std::to_string(range.first)
                                   : std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace tarnu::cli

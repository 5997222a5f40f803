/*
 * Checks how a frame range is cut into chunks for separate jobs, either into N near-equal parts or
 * into parts of a fixed size, and how the text asking for one chunk is parsed. The division tests
 * walk the chunks in index order with a running next frame, so a gap, an overlap or a wrong order
 * shows at the chunk that causes it. The parsing tests take their variables from an in-memory
 * environment, so the process's real one plays no part. The last test joins the two halves,
 * turning parsed-style requests into frame ranges.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/Chunks.h"
#include "app/cli/CliError.h"

namespace tarnu::cli {
namespace {

// One range and the number of chunks to cut it into; the number may exceed the frames, as with
// 0..2 in 5, where two chunks come back empty.
struct Division {
  FrameRange range;
  int chunks;
};

// Every division a farm may ask for: more chunks than frames, ranges N does not divide, one
// frame, ranges not starting at 0, and large counts.
const std::vector<Division> kDivisions = {
    {{0, 59}, 4},   {{0, 59}, 60},    {{0, 59}, 7},    {{0, 9}, 3},   {{0, 2}, 5},
    {{5, 5}, 1},    {{5, 5}, 3},      {{10, 16}, 7},   {{10, 16}, 8}, {{3, 1000}, 13},
    {{0, 0}, 1000}, {{0, 999}, 1000}, {{100, 104}, 2}, {{7, 8}, 9},
};

TEST(Chunks, EveryDivisionCoversEachFrameExactlyOnceInContiguousOrderedChunks) {
  for (const auto& [range, chunks] : kDivisions) {
    SCOPED_TRACE(rangeText(range) + " in " + std::to_string(chunks));
    // Counts covers per frame, so a frame taken twice shows as 2 instead of vanishing into a set.
    std::map<int, int> seen;  // frame -> times covered
    int next = range.first;
    // The shortest length starts at the whole range, which no correct chunk exceeds, so the first
    // chunk found replaces or equals it.
    int shortest = range.count(), longest = 0, empty = 0;
    for (int i = 0; i < chunks; ++i) {
      const std::optional<FrameRange> chunk = chunkOf(range, i, chunks);
      // An empty chunk leaves the expected next frame alone, so empty ones may stand anywhere
      // among the indices, and they stay out of the shortest length.
      if (!chunk) {
        ++empty;
        continue;
      }
      ASSERT_LE(chunk->first, chunk->last);
      EXPECT_EQ(chunk->first, next) << "chunk " << i << " leaves a gap or overlaps";
      next = chunk->last + 1;
      for (int f = chunk->first; f <= chunk->last; ++f) ++seen[f];
      shortest = std::min(shortest, chunk->count());
      longest = std::max(longest, chunk->count());
    }
    EXPECT_EQ(next, range.last + 1);
    ASSERT_EQ(int(seen.size()), range.count());
    for (const auto& [frame, times] : seen) {
      EXPECT_GE(frame, range.first);
      EXPECT_LE(frame, range.last);
      EXPECT_EQ(times, 1) << "frame " << frame;
    }
    // Lengths differ by one at most: 60 frames in 7 chunks can only be four of 9 and three of 8.
    EXPECT_LE(longest - shortest, 1);
    EXPECT_EQ(empty, std::max(0, chunks - range.count()));
  }
}

// Valid indices run from 0 to count - 1. By size, 0..9 in fours gives 0..3, 4..7 and 8..9, so
// index 3 is already past the end.
TEST(Chunks, OutOfRangeIndicesAndCountsSelectNothing) {
  const FrameRange range{0, 9};
  EXPECT_FALSE(chunkOf(range, -1, 3));
  EXPECT_FALSE(chunkOf(range, 3, 3));
  EXPECT_FALSE(chunkOf(range, 0, 0));
  EXPECT_FALSE(chunkOfSize(range, 3, 4));
  EXPECT_FALSE(chunkOfSize(range, 0, 0));
}

TEST(Chunks, ChunksOfAGivenSizeCoverEachFrameOnceWithOnlyTheLastShorter) {
  struct Case {
    FrameRange range;
    int size;
    int count;
    // The expected final chunk: 0..59 by 7 has eight full chunks up to frame 55, leaving 56..59 as
    // the ninth.
    FrameRange last;
  };
  for (const Case& c : std::vector<Case>{{{0, 59}, 10, 6, {50, 59}},
                                         {{0, 59}, 7, 9, {56, 59}},
                                         {{5, 5}, 4, 1, {5, 5}},
                                         {{0, 2}, 100, 1, {0, 2}},
                                         {{12, 30}, 1, 19, {30, 30}}}) {
    SCOPED_TRACE(rangeText(c.range) + " by " + std::to_string(c.size));
    ASSERT_EQ(chunkCountOfSize(c.range, c.size), c.count);
    int next = c.range.first;
    for (int i = 0; i < c.count; ++i) {
      const std::optional<FrameRange> chunk = chunkOfSize(c.range, i, c.size);
      // Fatal, because the lines below dereference the optional.
      ASSERT_TRUE(chunk);
      EXPECT_EQ(chunk->first, next);
      // The last chunk may be short, so its extent is compared with the expected range after the
      // loop instead.
      if (i + 1 < c.count) {
        EXPECT_EQ(chunk->count(), c.size);
      }
      next = chunk->last + 1;
    }
    EXPECT_EQ(*chunkOfSize(c.range, c.count - 1, c.size), c.last);
    EXPECT_EQ(next, c.range.last + 1);
  }
}

// The returned function holds its own copy of the map, so it outlives the argument. A name not in
// the map yields nullopt, which keeps an unset variable distinct from an empty one.
Environment fakeEnvironment(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Chunks, ChunkRequestsParseFromTheirThreeForms) {
  struct Case {
    std::string text;
    std::optional<int> chunkSize;  // --chunk-size, when given
    std::map<std::string, std::string> env;
    // A count of 0 marks a request made by chunk size: the number of chunks then depends on the
    // range, which parsing does not see.
    int index, count;
  };
  for (const Case& c : std::vector<Case>{
           {"0/1", {}, {}, 0, 1},
           {"2/4", {}, {}, 2, 4},
           {"999/1000", {}, {}, 999, 1000},
           {"3", 10, {}, 3, 0},
           {"slurm", {}, {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 2, 4},
           {"slurm",
            {},
            {{"SLURM_ARRAY_TASK_ID", "3"},
             {"SLURM_ARRAY_TASK_COUNT", "4"},
             {"SLURM_ARRAY_TASK_MIN", "0"}},
            3,
            4},
           {"slurm", 25, {{"SLURM_ARRAY_TASK_ID", "1"}}, 1, 0},
       }) {
    SCOPED_TRACE(c.text);
    const ChunkRequest request = parseChunk(c.text, c.chunkSize, fakeEnvironment(c.env));
    EXPECT_EQ(request.index, c.index);
    EXPECT_EQ(request.count, c.count);
  }
}

TEST(Chunks, RequestsThatCannotBeMetAreRefusedSayingWhy) {
  struct Case {
    std::string text;
    std::optional<int> chunkSize;  // --chunk-size, when given
    std::map<std::string, std::string> env;
    // Only a part of the expected error text, looked up as a substring, so the wording around it
    // may change.
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"4/4", {}, {}, "out of range"},
           {"1/0", {}, {}, "out of range"},
           {"-1/4", {}, {}, "is not I/N"},
           {"a/4", {}, {}, "is not I/N"},
           {"1/4/2", {}, {}, "is not I/N"},
           {"", {}, {}, "is not I/N"},
           {"2", {}, {}, "needs a count"},
           {"1/4", 5, {}, "not both"},
           {"1", -3, {}, "--chunk-size -3 is out of range: 1 or more"},
           {"0", 0, {}, "--chunk-size 0 is out of range: 1 or more"},
           {"0/3000000000", {}, {}, "out of range: N from 1 to 999999999"},
           {"3000000000/4", {}, {}, "out of range: N from 1 to 999999999"},
           {"3000000000", 4, {}, "out of range: I from 0 to 999999999"},
           {"0/30000000x0", {}, {}, "is not I/N"},
           {"slurm", {}, {}, "SLURM_ARRAY_TASK_ID is not set"},
           {"slurm", {}, {{"SLURM_ARRAY_TASK_ID", "1"}}, "SLURM_ARRAY_TASK_COUNT is not set"},
           {"slurm",
            {},
            {{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
            "not a whole number"},
           // One index re-submitted on its own: the array no longer says how many chunks.
           {"slurm",
            {},
            {{"SLURM_ARRAY_TASK_ID", "2"},
             {"SLURM_ARRAY_TASK_COUNT", "1"},
             {"SLURM_ARRAY_TASK_MIN", "2"}},
            "starts at 2"},
           {"slurm", {}, {{"SLURM_ARRAY_TASK_ID", "7"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, "0..N-1"},
       }) {
    // The quotes keep the case with empty text visible in a failure report.
    SCOPED_TRACE("--chunk '" + c.text + "'");
    try {
      parseChunk(c.text, c.chunkSize, fakeEnvironment(c.env));
      // Reached only when parsing returns normally; the failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const CliError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_EQ(e.exitCode(), kExitUsage);
    }
  }
}

TEST(Chunks, SelectionFollowsTheRequestsForm) {
  const FrameRange range{10, 29};
  // The parentheses around the expected range keep the preprocessor from splitting the macro's
  // arguments at the comma inside the braces. Twenty frames in 4 chunks are 5 each, so chunk 1 is
  // 15..19.
  EXPECT_EQ(selectChunk(range, {1, 4}, 0), (FrameRange{15, 19}));
  // With a count of 0 the third argument, the chunk size, decides: chunk 1 starts at 10 + 8 = 18,
  // chunk 2 is cut short at 29, and chunk 3 would start at 34, past the range.
  EXPECT_EQ(selectChunk(range, {1, 0}, 8), (FrameRange{18, 25}));
  EXPECT_EQ(selectChunk(range, {2, 0}, 8), (FrameRange{26, 29}));
  EXPECT_FALSE(selectChunk(range, {3, 0}, 8));
}

}  // namespace
}  // namespace tarnu::cli

#pragma once

// What the frames of a sequence depend on, read once from the command line: the configured
// effect, the input and texture layers, the frame rate and the frames. render, verify and farm
// share it, so a frame's provenance names exactly what its render used.

#include <optional>
#include <string>
#include <string_view>

#include "app/cli/Chunks.h"
#include "app/cli/Session.h"
#include "app/hostkit/FrameRate.h"
#include "app/hostkit/World.h"
#include "platform/ae/EffectApi.h"
#include "render/Digest.h"

namespace tarnu::cli {

using hostkit::FrameRate;

// "30", "29.97" or "30000/1001"; throws CliError for anything else or a rate outside 1 to 240.
FrameRate parseFrameRate(std::string_view text);

// "A-B" or "N"; throws CliError for an empty or malformed range.
FrameRange parseFrameRange(std::string_view text);
// Frames 0 .. the last frame starting before seconds.
FrameRange durationRange(std::string_view seconds, const FrameRate& rate);

struct Size {
  int width = 0;
  int height = 0;
};
Size parseSize(std::string_view text);  // "WxH"

struct SequenceOptions {
  SessionOptions session;
  std::string input;    // PNG; empty: the sample layer
  std::string texture;  // PNG for the Texture Layer
  std::string size;     // WxH of the sample layer
  std::string fps = "30";
  std::string frames;
  std::string duration;
  std::optional<int> depth;  // 8 or 16; none: the input's own depth
};

// --frames, else --duration, else frames 0-59; throws CliError when both are given.
FrameRange sequenceRange(const SequenceOptions& options, const FrameRate& rate);

// The input layer at the output depth, and the texture, as the render uses them.
struct Layers {
  hostkit::World input;
  std::optional<hostkit::World> texture;
};
Layers prepareLayers(const std::string& input, const std::string& texture, const std::string& size,
                     const std::string& defaultSize, int depthOption);

// A sequence ready to render: the module loaded and configured, the layers read and placed.
class Sequence {
 public:
  // Throws CliError for any bad option, file or module. With jobs > 0, that many frames will be
  // rendered at once, and the cores are shared among them (shareCoresAmongFrames) before the
  // module loads; 0 leaves the thread settings as they are.
  explicit Sequence(const SequenceOptions& options, int jobs = 0);

  hostkit::EffectInstance& fx() { return session_.fx(); }
  const FrameRate& rate() const { return rate_; }
  const FrameRange& range() const { return range_; }
  const hostkit::World& input() const { return layers_.input; }
  int width() const { return layers_.input.width(); }
  int height() const { return layers_.input.height(); }
  hostkit::Depth depth() const { return layers_.input.depth(); }

  // Everything that determines a frame besides its number: every parameter value (the curve as
  // its flattened bytes), the input and texture pixels, the size, depth and frame rate.
  const Digest128& digest() const { return digest_; }

 private:
  Digest128 computeDigest();

  hostkit::Host host_;
  FrameRate rate_;
  FrameRange range_;
  int iterateThreads_;  // set before session_ loads the module, as the OpenMP share must be
  Session session_;
  Layers layers_;
  Digest128 digest_;
};

// 32 lower-case hex digits, the high word first.
std::string digestText(const Digest128& digest);

}  // namespace tarnu::cli

/*
 * Turns command-line options into a sequence ready to render: it parses the rate, range and size,
 * brings the layers to one depth, configures the effect and computes the digest. The constructor's
 * order matters, as the range may need the rate, the grid check needs the layer size and the
 * configured resolution, and the digest needs the final state of them all. The digest leaves out
 * the frame number and range, so each chunk of a sequence carries the same one.
 */
#include "app/cli/Sequence.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/cli/CliError.h"
#include "app/cli/Frames.h"
#include "app/cli/Images.h"
#include "app/cli/Numbers.h"
#include "model/ParamTable.h"
#include "render/FrameDerivation.h"

namespace tarnu::cli {

using hostkit::Depth;
using hostkit::World;

namespace {

// The pixels of a world row by row, without the padding at the end of each row.
void addPixels(Digester& digester, const World& world) {
  // The shape goes in ahead of the bytes, so that layers with equal bytes but different sides,
  // such as 2x8 and 4x4, feed the digest differently.
  digester.value(world.width()).value(world.height()).value(world.deep());
  const std::size_t rowBytes =
      std::size_t(world.width()) * (world.deep() ? sizeof(PF_Pixel16) : sizeof(PF_Pixel8));
  for (A_long y = 0; y < world.height(); ++y)
    digester.bytes(world.deep() ? static_cast<const void*>(&world.pixel16(0, y))
                                : static_cast<const void*>(&world.pixel8(0, y)),
                   rowBytes);
}

// The module refuses a frame whose grid holds more than kMaxGridCells; said here, before any
// frame, with the tallest frame that fits at this width.
void checkGridFits(int width, int height, GridResolution resolution, const std::string& input) {
  const GridSize grid = gridSizeFor(resolution, width, height);
  if (grid.fits()) return;
  // The number of whole grid rows the cell limit allows at this grid width.
  const int64_t rows = kMaxGridCells / grid.width;
  // The largest height whose scaled value, height * grid.width / width rounded down, does not
  // exceed rows. With width 1000, a grid 500 wide and 400 rows this is 400999 / 500 = 801, which
  // scales to 400, while 802 would scale to 401.
  const int64_t tallest = ((rows + 1) * width - 1) / grid.width;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  throw CliError(
      (input.empty() ? "--size " + size : "--input " + quote(input) + " (" + size + ")") +
      " would need a simulation grid of " + std::to_string(grid.width) + "x" +
      std::to_string(grid.height) + " cells, more than the " + std::to_string(kMaxGridCells) +
      " a frame can have: at " + std::to_string(width) + " pixels wide, use at most " +
      std::to_string(tallest) + " pixels tall" +
      (grid.width > gridWidthOf(GridResolution::Fast) ? ", or a lower Grid Resolution" : ""));
}

}  // namespace

Layers prepareLayers(const std::string& input, const std::string& texture, const std::string& size,
                     const std::string& defaultSize, int depthOption) {
  Layers layers;
  if (!input.empty()) {
    if (!size.empty())
      throw CliError("--size applies to the built-in sample layer; the output takes the size of " +
                     quote(input));
    layers.input = readLayer(input, "input layer");
  } else {
    const Size s = parseSize(size.empty() ? defaultSize : size);
    layers.input = sampleLayer(s.width, s.height);
  }
  // Any value other than 8 or 16 means the input's own depth. The constructor passes 0 when
  // --depth is absent and has already refused other numbers.
  const Depth depth = depthOption == 16  ? Depth::Sixteen
                      : depthOption == 8 ? Depth::Eight
                                         : layers.input.depth();
  if (layers.input.depth() != depth) layers.input = layers.input.convertedTo(depth);
  // The texture follows the depth chosen for the input, so both layers reach the effect at the
  // same depth.
  if (!texture.empty()) {
    World t = readLayer(texture, "texture layer");
    layers.texture = t.depth() == depth ? std::move(t) : t.convertedTo(depth);
  }
  return layers;
}

FrameRate parseFrameRate(std::string_view text) {
  const std::string s(text);
  auto bad = [&] {
    return CliError("--fps " + quote(s) + " is not a frame rate like 30, 29.97 or 30000/1001");
  };
  FrameRate rate;
  if (const auto slash = s.find('/'); slash != std::string::npos) {
    const auto num = parseWholeNumber(std::string_view(s).substr(0, slash));
    const auto den = parseWholeNumber(std::string_view(s).substr(slash + 1));
    if (!num || !den || *num <= 0 || *den <= 0) throw bad();
    // Reducing the fraction makes equal rates hash equally, since the digest takes both numbers:
    // 60000/2002 becomes 30000/1001.
    const int g = std::gcd(*num, *den);
    rate.timeScale = A_u_long(*num / g);
    rate.timeStep = A_long(*den / g);
  } else {
    const auto v = parseNumber(s);
    const auto fromFps = v && *v > 0 ? hostkit::frameRateFromFps(*v) : std::nullopt;
    if (!fromFps) throw bad();
    rate = *fromFps;
  }
  // Tested on the resulting rate, so fractions and decimals share the same limits; 1/2 is refused
  // here although it parses.
  if (rate.fps() < 1 || rate.fps() > 240)
    throw CliError("--fps " + quote(s) + " is out of range: 1 to 240 frames per second");
  return rate;
}

FrameRange parseFrameRange(std::string_view text) {
  const std::string s(text);
  auto bad = [&] {
    return CliError("--frames " + quote(s) + " is not a frame range like 0-89 or a frame number");
  };
  FrameRange range;
  const auto dash = s.find('-');
  if (dash == std::string::npos) {
    const auto v = parseWholeNumber(s);
    if (!v) throw bad();
    range.first = range.last = *v;
  } else {
    const auto a = parseWholeNumber(std::string_view(s).substr(0, dash));
    const auto b = parseWholeNumber(std::string_view(s).substr(dash + 1));
    if (!a || !b) throw bad();
    range.first = *a;
    range.last = *b;
  }
  // Equal ends are fine and mean one frame; only a reversed range is refused.
  if (range.last < range.first)
    throw CliError("--frames " + quote(s) + " is an empty frame range (the last frame " +
                   std::to_string(range.last) + " comes before the first " +
                   std::to_string(range.first) + ")");
  return range;
}

FrameRange durationRange(std::string_view seconds, const FrameRate& rate) {
  const std::string s(seconds);
  const double v = requireNumber("--duration", s, "a number of seconds");
  if (v < 0) throw CliError("--duration " + quote(s) + " is not a number of seconds");
  // A frame belongs to the duration if it starts before the end, hence rounding up: 1.01 s at 30
  // fps is 30.3, which gives 31 frames, 0 to 30. The small subtraction keeps a product that lands
  // a hair above a whole number from adding a frame.
  const double frames = std::ceil(v * rate.fps() - 1e-9);
  if (frames < 1)
    throw CliError("--duration " + quote(s) + " is an empty frame range (shorter than a frame)");
  // Checked while still a double, because converting a value too large for int would be undefined.
  if (frames > 1e6) throw CliError("--duration " + quote(s) + " is too long");
  return FrameRange{0, int(frames) - 1};
}

Size parseSize(std::string_view text) {
  const std::string s(text);
  const auto x = s.find_first_of("xX");
  // Without a separator both sides stay empty and end in the same error as a malformed number.
  const auto w =
      x == std::string::npos ? std::nullopt : parseWholeNumber(std::string_view(s).substr(0, x));
  const auto h =
      x == std::string::npos ? std::nullopt : parseWholeNumber(std::string_view(s).substr(x + 1));
  if (!w || !h) throw CliError("--size " + quote(s) + " is not a size like 640x360");
  if (*w < kMinLayerSide || *h < kMinLayerSide || *w > kMaxLayerSide || *h > kMaxLayerSide)
    throw CliError("--size " + quote(s) + " is out of range: " + std::to_string(kMinLayerSide) +
                   " to " + std::to_string(kMaxLayerSide) + " pixels each way");
  return Size{*w, *h};
}

FrameRange sequenceRange(const SequenceOptions& options, const FrameRate& rate) {
  if (!options.frames.empty() && !options.duration.empty())
    throw CliError("give either --frames or --duration, not both");
  return !options.frames.empty()     ? parseFrameRange(options.frames)
         : !options.duration.empty() ? durationRange(options.duration, rate)
                                     : FrameRange{0, 59};
}

// Members are initialised in the order the class declares them, not the order listed here: range_
// reads rate_, iterateThreads_ reads range_, and session_ uses host_. Jobs are capped at the frame
// count, so 8 jobs for 3 frames share the cores among 3.
Sequence::Sequence(const SequenceOptions& options, int jobs)
    : rate_(parseFrameRate(options.fps)),
      range_(sequenceRange(options, rate_)),
      iterateThreads_(jobs > 0 ? shareCoresAmongFrames(std::min(jobs, range_.count())).iterate : 0),
      session_(host_, loadModule(modulePath(options.session.module))) {
  host_.setIterateThreads(iterateThreads_);
  if (options.depth && *options.depth != 8 && *options.depth != 16)
    throw CliError("--depth " + std::to_string(*options.depth) + " is not supported: use 8 or 16");
  session_.configure(options.session, false);
  layers_ = prepareLayers(options.input, options.texture, options.size, "640x360",
                          options.depth.value_or(0));
  checkGridFits(width(), height(), static_cast<GridResolution>(fx().popup(kParamGridResolution)),
                options.input);
  // The default points depend on the layer size, so they can be placed only once the layers are
  // read.
  session_.placeDefaultPoints(width(), height());
  if (layers_.texture) fx().setLayer(kParamTextureLayer, layers_.texture->def());
  // Comes last because it hashes the placed points along with the other parameters and the pixels.
  digest_ = computeDigest();
}

Digest128 Sequence::computeDigest() {
  Digester digester;
  const hostkit::EffectInstance& effect = fx();
  for (const ParamRow* row : namedRows()) {
    const PF_ParamDef& def = effect.param(row->index);
    // The id ties each value to its parameter, so swapping the values of two parameters changes
    // the digest. The order of the rows counts too.
    digester.value(row->diskId);
    switch (row->kind) {
      case ParamKind::FloatSlider:
        digester.value(def.u.fs_d.value);
        break;
      case ParamKind::Popup:
        digester.value(def.u.pd.value);
        break;
      case ParamKind::Checkbox:
        digester.value(def.u.bd.value);
        break;
      case ParamKind::Color:
        digester.value(def.u.cd.value.alpha).value(def.u.cd.value.red);
        digester.value(def.u.cd.value.green).value(def.u.cd.value.blue);
        break;
      case ParamKind::Point:
        digester.value(def.u.td.x_value).value(def.u.td.y_value);
        break;
      case ParamKind::ArbitraryData:
        digester.array(session_.flatCurve());
        break;
      default:
        break;  // the texture layer counts by its pixels below
    }
  }
  addPixels(digester, layers_.input);
  // Records whether texture pixels follow, so a missing texture is itself part of the digest.
  digester.value(layers_.texture.has_value());
  if (layers_.texture) addPixels(digester, *layers_.texture);
  digester.value(rate_.timeStep).value(rate_.timeScale);
  return digester.finish();
}

std::string digestText(const Digest128& digest) {
  // Two words of 16 digits and the terminator. Zero padding keeps the length fixed: hi 1 and lo 10
  // give fifteen zeros, 1, fifteen zeros, a.
  char text[33];
  std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(digest.hi),
                static_cast<unsigned long long>(digest.lo));
  return text;
}

}  // namespace tarnu::cli

#include "app/frei0r/Filter.h"

#include <omp.h>

#include <cmath>
#include <cstring>

#include "app/frei0r/HostTime.h"
#include "app/hostkit/Host.h"
#include "app/hostkit/HostError.h"
#include "host/EffectMain.h"

namespace tarnu::frei0r {

using hostkit::Depth;
using hostkit::World;

namespace {

// One host for every instance: its services are thread-safe. Never destroyed, since hosts
// unload plug-ins at exit in no particular order and render threads may still be winding down.
hostkit::Host& sharedHost() {
  static hostkit::Host* host = new hostkit::Host;
  return *host;
}

}  // namespace

Filter::Filter(unsigned width, unsigned height) : width_(width), height_(height) {
  fx_ = std::make_unique<hostkit::EffectInstance>(
      sharedHost(), hostkit::Module::fromEntry(&EffectMain, "tarnu_ink"));
  if (const PF_Err err = fx_->setup(); err != PF_Err_NONE)
    throw hostkit::HostError("the effect refused its set-up (error " + std::to_string(err) + ")");
  const auto& params = filterParams();
  given_.resize(params.size());
  givenColors_.resize(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].type == FreiType::Color)
      get(int(i), &givenColors_[i]);
    else
      get(int(i), &given_[i]);
  }
}

hostkit::FrameRate Filter::frameRate() const {
  return hostkit::frameRateFromFps(fpsValue(fpsUnit_)).value_or(hostkit::FrameRate{});
}

TimeUnit Filter::timeUnit() const {
  const auto unit = TimeUnit(timeUnitItem_);
  return unit == TimeUnit::Auto ? processTimeUnit() : unit;
}

void Filter::set(int index, const void* value) {
  const auto& params = filterParams();
  if (index < 0 || std::size_t(index) >= params.size() || !value) return;
  const FilterParam& param = params[std::size_t(index)];
  if (param.type == FreiType::Color) {
    const auto& c = *static_cast<const UnitColor*>(value);
    UnitColor& last = givenColors_[std::size_t(index)];
    if (std::memcmp(&c, &last, sizeof c) == 0) return;
    last = c;
    applyColor(param, c);
    return;
  }
  const double v = *static_cast<const double*>(value);
  double& last = given_[std::size_t(index)];
  if (v == last || (std::isnan(v) && std::isnan(last))) return;
  last = v;
  if (const auto unit = unitValue(v)) apply(param, *unit);
}

void Filter::apply(const FilterParam& param, double unit) {
  const ParamRow& row = paramRow(param.module);
  switch (param.mapping) {
    case Mapping::Slider:
      fx_->setSlider(param.module, sliderValue(row, unit));
      break;
    case Mapping::Popup: {
      const int32_t item = popupItem(row.itemCount, unit);
      const bool changed = fx_->popup(param.module) != item;
      fx_->setPopup(param.module, item);
      // Only the Preset is supervised: choosing another item writes its look.
      if (changed && (row.special & kParamSupervised)) fx_->userChangedParam(param.module);
      break;
    }
    case Mapping::Checkbox:
      fx_->setCheckbox(param.module, unit >= 0.5);
      break;
    case Mapping::PointX:
      pointX_ = unit;
      break;
    case Mapping::PointY:
      pointY_ = unit;
      break;
    case Mapping::CurveCoordinate: {
      setCurveCoordinate(curve_, param.coordinate, float(unit));
      std::vector<std::uint8_t> bytes(sizeof curve_);
      std::memcpy(bytes.data(), &curve_, sizeof curve_);
      fx_->arbitraryData(param.module).setFromFlat(bytes);
      break;
    }
    case Mapping::FrameRate:
      fpsUnit_ = unit;
      break;
    case Mapping::TimeUnit:
      timeUnitItem_ = popupItem(kTimeUnitItems, unit);
      break;
    case Mapping::Color:
      break;
  }
}

void Filter::applyColor(const FilterParam& param, const UnitColor& color) {
  PF_Pixel value = fx_->colour(param.module);
  value.alpha = 255;
  // A NaN channel keeps that channel as it was.
  if (const auto r = unitValue(double(color.r))) value.red = colorChannel(*r);
  if (const auto g = unitValue(double(color.g))) value.green = colorChannel(*g);
  if (const auto b = unitValue(double(color.b))) value.blue = colorChannel(*b);
  fx_->setColour(param.module, value);
}

double Filter::current(const FilterParam& param) const {
  switch (param.mapping) {
    case Mapping::Slider:
      return sliderUnit(paramRow(param.module), fx_->slider(param.module));
    case Mapping::Popup:
      return popupUnit(paramRow(param.module).itemCount, fx_->popup(param.module));
    case Mapping::Checkbox:
      return fx_->checkbox(param.module) ? 1.0 : 0.0;
    case Mapping::PointX:
      return pointX_;
    case Mapping::PointY:
      return pointY_;
    case Mapping::CurveCoordinate:
      return double(curveCoordinate(curve_, param.coordinate));
    case Mapping::FrameRate:
      return fpsUnit_;
    case Mapping::TimeUnit:
      return popupUnit(kTimeUnitItems, timeUnitItem_);
    case Mapping::Color:
      break;
  }
  return 0;
}

void Filter::get(int index, void* value) const {
  const auto& params = filterParams();
  if (index < 0 || std::size_t(index) >= params.size() || !value) return;
  const FilterParam& param = params[std::size_t(index)];
  if (param.type == FreiType::Color) {
    const PF_Pixel c = fx_->colour(param.module);
    *static_cast<UnitColor*>(value) = {float(c.red) / 255.0f, float(c.green) / 255.0f,
                                       float(c.blue) / 255.0f};
    return;
  }
  *static_cast<double*>(value) = current(param);
}

void Filter::update(double time, const uint32_t* in, uint32_t* out) {
  const A_long w = A_long(width_), h = A_long(height_);
  if (input_.width() != w || input_.height() != h) {
    input_ = World(w, h, Depth::Eight);
    output_ = World(w, h, Depth::Eight);
  }
  const auto* src = reinterpret_cast<const std::uint8_t*>(in);
  for (A_long y = 0; y < h; ++y) {
    PF_Pixel8* row = &input_.pixel8(0, y);
    const std::uint8_t* s = src + std::size_t(y) * std::size_t(w) * 4;
    for (A_long x = 0; x < w; ++x, s += 4) {
      // Opaque and transparent pixels, most of a frame, premultiply to themselves and to zero.
      const A_u_char alpha = s[3];
      if (alpha == 255) {
        row[x] = PF_Pixel8{alpha, s[0], s[1], s[2]};
      } else if (alpha == 0) {
        row[x] = PF_Pixel8{};
      } else {
        row[x] = hostkit::premultipliedPixel(PF_Pixel8{alpha, s[0], s[1], s[2]});
      }
    }
  }

  fx_->setPoint(kParamEmitterPoint, PF_Fixed(std::lround(pointX_ * w * 65536.0)),
                PF_Fixed(std::lround(pointY_ * h * 65536.0)));
  const hostkit::FrameRate rate = frameRate();
  hostkit::RenderRequest request;
  request.input = input_.def();
  request.output = output_.def();
  request.currentTime = A_long(frameIndexAt(time, timeUnit(), rate)) * rate.timeStep;
  request.timeStep = rate.timeStep;
  request.timeScale = rate.timeScale;
  auto* dst = reinterpret_cast<std::uint8_t*>(out);
  // The host's OpenMP runtime was set up before the filter loaded (MLT loads it with its
  // modules), with workers that spin between loops; beside the host's own threads and the
  // threaded shading they starve the machine (melt took ten times as long). So the effect's
  // loops run on this thread alone, and the host's render threads give the parallelism. The
  // setting belongs to this thread and is given back.
  struct OneOpenMpThread {
    const int hostThreads = omp_get_max_threads();
    OneOpenMpThread() { omp_set_num_threads(1); }
    ~OneOpenMpThread() { omp_set_num_threads(hostThreads); }
  };
  PF_Err err;
  {
    const OneOpenMpThread oneThread;
    err = fx_->render(request);
  }
  if (err != PF_Err_NONE) {
    // A frame the effect could not render passes the input through rather than garbage.
    if (dst != reinterpret_cast<const std::uint8_t*>(in))
      std::memcpy(dst, in, std::size_t(w) * std::size_t(h) * 4);
    return;
  }
  const auto& straight = hostkit::straightTable8();
  for (A_long y = 0; y < h; ++y) {
    const PF_Pixel8* row = &output_.pixel8(0, y);
    std::uint8_t* d = dst + std::size_t(y) * std::size_t(w) * 4;
    for (A_long x = 0; x < w; ++x, d += 4) {
      const PF_Pixel8 p = row[x];
      if (p.alpha == 255) {  // straight colour is the colour itself
        d[0] = p.red, d[1] = p.green, d[2] = p.blue, d[3] = 255;
        continue;
      }
      const A_u_char* t = &straight[std::size_t(p.alpha) * 256];
      d[0] = t[p.red], d[1] = t[p.green], d[2] = t[p.blue], d[3] = p.alpha;
    }
  }
}

}  // namespace tarnu::frei0r

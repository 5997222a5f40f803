#pragma once

// One frei0r instance: an applied effect driven through EffectMain with the commands a host
// sends (set-up, parameter values, the Preset's user change, render), so it renders exactly as
// tarnu-ink does and shares the module's simulation cache with every other instance in the
// process. Construction sets up the effect's parameters only; frame buffers come with the
// first frame. One instance is used by one thread at a time, as frei0r hosts do; instances
// are independent.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/frei0r/FilterParams.h"
#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/FrameRate.h"
#include "app/hostkit/World.h"
#include "curve/AppearanceCurve.h"

namespace tarnu::frei0r {

// A frei0r colour, each channel in [0, 1].
struct UnitColor {
  float r = 0, g = 0, b = 0;
};

class Filter {
 public:
  // Throws when the module refuses its set-up.
  Filter(unsigned width, unsigned height);

  // value points to a double (DOUBLE, BOOL) or a UnitColor (COLOR), as frei0r passes them.
  // A value equal to the last one the host gave for the same parameter changes nothing, so a
  // host that repeats every value on every frame does not undo what a preset wrote. An index
  // outside the list is ignored.
  void set(int index, const void* value);
  void get(int index, void* value) const;

  // Renders the frame for time; in and out hold width × height straight RGBA pixels.
  void update(double time, const uint32_t* in, uint32_t* out);

  unsigned width() const { return width_; }
  unsigned height() const { return height_; }
  hostkit::EffectInstance& effect() { return *fx_; }
  // The frame rate and unit in force.
  hostkit::FrameRate frameRate() const;
  TimeUnit timeUnit() const;

 private:
  void apply(const FilterParam& param, double unit);
  void applyColor(const FilterParam& param, const UnitColor& color);
  double current(const FilterParam& param) const;

  unsigned width_, height_;
  std::unique_ptr<hostkit::EffectInstance> fx_;
  std::vector<double> given_;           // the last value the host gave, per parameter
  std::vector<UnitColor> givenColors_;  // the same for colours
  double pointX_ = 0.5, pointY_ = 0.5;
  double fpsUnit_ = kDefaultFps / kFpsPerUnit;
  int32_t timeUnitItem_ = int32_t(TimeUnit::Auto);
  AppearanceCurve curve_;
  hostkit::World input_, output_;  // made at the first frame
};

}  // namespace tarnu::frei0r

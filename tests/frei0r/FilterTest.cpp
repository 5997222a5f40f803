#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "app/frei0r/Filter.h"
#include "render/HostGlue.h"

namespace {

using namespace tarnu;
using namespace tarnu::frei0r;

using Frame = std::vector<uint32_t>;

// Straight RGBA, in memory order r, g, b, a.
uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint32_t v;
  const uint8_t bytes[4] = {r, g, b, a};
  std::memcpy(&v, bytes, 4);
  return v;
}

// An opaque block in the middle of a transparent frame, its rim half transparent.
Frame layer(unsigned w, unsigned h) {
  Frame f(std::size_t(w) * h, rgba(0, 0, 0, 0));
  for (unsigned y = h / 4; y < 3 * h / 4; ++y)
    for (unsigned x = w / 4; x < 3 * w / 4; ++x)
      f[y * w + x] = x == w / 4 ? rgba(40, 90, 255, 128) : rgba(255, 200, 40, 255);
  return f;
}

void set(Filter& filter, ParamIndex module, double value) {
  filter.set(filterParamIndex(module), &value);
}

double get(const Filter& filter, int index) {
  double v = -1;
  filter.get(index, &v);
  return v;
}

// The smallest grid, so frames are cheap.
std::unique_ptr<Filter> smallFilter(unsigned w, unsigned h) {
  auto filter = std::make_unique<Filter>(w, h);
  set(*filter, kParamGridResolution, 0);
  return filter;
}

Frame render(Filter& filter, const Frame& in, double time) {
  Frame out(in.size(), 0xdeadbeef);
  filter.update(time, in.data(), out.data());
  return out;
}

long inkedPixels(const Frame& f) {
  long n = 0;
  for (uint32_t p : f) n += (p >> 24) != 0;
  return n;
}

TEST(Filter, ANewInstanceReportsTheDefaultsOfTheList) {
  Filter filter(64, 48);
  const auto& params = filterParams();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].type == FreiType::Color) {
      UnitColor c;
      filter.get(int(i), &c);
      const Pixel8 d = defaultColor(params[i]);
      EXPECT_EQ(std::lround(c.r * 255), d.red) << params[i].name;
      EXPECT_EQ(std::lround(c.g * 255), d.green) << params[i].name;
      EXPECT_EQ(std::lround(c.b * 255), d.blue) << params[i].name;
    } else {
      EXPECT_NEAR(get(filter, int(i)), defaultUnit(params[i]), 1e-7) << params[i].name;
    }
  }
}

TEST(Filter, BadHostValuesAreClampedOrIgnoredAndFramesStillRender) {
  auto filter = smallFilter(40, 24);
  const auto& params = filterParams();
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].mapping == Mapping::Popup && params[i].module == kParamGridResolution) continue;
    for (const double bad : {-5.0, 7.0, inf, -inf, nan}) {
      if (params[i].type == FreiType::Color) {
        const UnitColor c{float(bad), float(bad), float(bad)};
        filter->set(int(i), &c);
        UnitColor now;
        filter->get(int(i), &now);
        for (const float channel : {now.r, now.g, now.b}) {
          EXPECT_GE(channel, 0.0f) << params[i].name;
          EXPECT_LE(channel, 1.0f) << params[i].name;
        }
        continue;
      }
      // A colour is read back as three floats, so only other kinds come through get().
      const double before = get(*filter, int(i));
      filter->set(int(i), &bad);
      const double now = get(*filter, int(i));
      if (std::isnan(bad))
        EXPECT_EQ(now, before) << params[i].name;
      else
        EXPECT_EQ(now, bad < 0 ? 0.0 : 1.0) << params[i].name << " given " << bad;
    }
  }
  // Out-of-list indices and null values are ignored.
  const double v = 0.5;
  filter->set(-1, &v);
  filter->set(int(params.size()), &v);
  filter->set(0, nullptr);
  const Frame in = layer(40, 24);
  for (const double time : {0.0, 0.5, nan, -inf, inf}) {
    const Frame out = render(*filter, in, time);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xdeadbeefu), 0) << "time " << time;
  }
}

TEST(Filter, APresetWritesItsValuesOnceAndRepeatedHostValuesDoNotUndoThem) {
  Filter filter(64, 48);
  const int turbulence = filterParamIndex(kParamTurbulence);
  const int dissipation = filterParamIndex(kParamDissipation);
  // GStreamer's way: every parameter sent once at its default, the preset among them.
  const auto& params = filterParams();
  const double risingSmoke = 4.0 / 12.0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].type == FreiType::Color) continue;
    const double v = params[i].module == kParamPreset ? risingSmoke : defaultUnit(params[i]);
    filter.set(int(i), &v);
  }
  EXPECT_DOUBLE_EQ(get(filter, turbulence), 100.0 / 200.0);
  EXPECT_DOUBLE_EQ(get(filter, dissipation), 2.0 / 20.0);
  // MLT's way: the same values again on every frame.
  filter.set(filterParamIndex(kParamPreset), &risingSmoke);
  const double turbulenceDefault = 0;
  filter.set(turbulence, &turbulenceDefault);
  EXPECT_DOUBLE_EQ(get(filter, turbulence), 0.5);
  // A value the host has not given before is the user's, and wins.
  const double quarter = 0.25;
  filter.set(turbulence, &quarter);
  EXPECT_DOUBLE_EQ(get(filter, turbulence), 0.25);
  // Back to Custom writes nothing.
  const double custom = 0;
  filter.set(filterParamIndex(kParamPreset), &custom);
  EXPECT_DOUBLE_EQ(get(filter, turbulence), 0.25);
  EXPECT_DOUBLE_EQ(get(filter, dissipation), 0.1);
}

TEST(Filter, InkGrowsFromTheLayerAlphaAtAnySize) {
  for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{322u, 18u}}) {
    auto filter = smallFilter(w, h);
    const Frame in = layer(w, h);
    const long early = inkedPixels(render(*filter, in, 1.0 / 30));
    const long late = inkedPixels(render(*filter, in, 20.0 / 30));
    EXPECT_LT(early, late) << w << "x" << h;
    // A transparent layer emits nothing in Layer Alpha mode: the output is empty ink.
    const Frame clear(in.size(), rgba(255, 255, 255, 0));
    EXPECT_EQ(inkedPixels(render(*filter, clear, 20.0 / 30)), 0) << w << "x" << h;
  }
}

TEST(Filter, FramesFollowTheTimeAloneAcrossInstancesThreadsAndOrder) {
  const unsigned w = 48, h = 32;
  const Frame in = layer(w, h);
  const std::vector<double> times = {0, 1.0 / 30, 2.0 / 30, 3.0 / 30, 4.0 / 30, 5.0 / 30};
  std::vector<Frame> inOrder;
  {
    auto filter = smallFilter(w, h);
    for (const double t : times) inOrder.push_back(render(*filter, in, t));
  }
  // Two instances on two threads, interleaved and backwards, as MLT's parallel rendering does.
  std::vector<Frame> parallel(times.size());
  std::vector<std::thread> threads;
  for (int k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      auto filter = smallFilter(w, h);
      for (int i = int(times.size()) - 1 - k; i >= 0; i -= 2)
        parallel[std::size_t(i)] = render(*filter, in, times[std::size_t(i)]);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < times.size(); ++i)
    EXPECT_EQ(parallel[i], inOrder[i]) << "frame " << i;
  EXPECT_NE(inOrder.front(), inOrder.back());
}

TEST(Filter, TheTimeUnitAndFrameRateDecideTheFrame) {
  const unsigned w = 48, h = 32;
  const Frame in = layer(w, h);
  auto seconds = smallFilter(w, h);
  auto millis = smallFilter(w, h);
  const double ms = 1.0, fps25 = 0.25;
  millis->set(filterParamIndex(Mapping::TimeUnit), &ms);
  EXPECT_EQ(millis->timeUnit(), TimeUnit::Milliseconds);
  EXPECT_EQ(seconds->timeUnit(), TimeUnit::Seconds);
  EXPECT_EQ(render(*millis, in, 200.0), render(*seconds, in, 0.2));
  seconds->set(filterParamIndex(Mapping::FrameRate), &fps25);
  EXPECT_EQ(seconds->frameRate(), (hostkit::FrameRate{1, 25}));
  // Frame 5 at 25 fps is 0.2 s; at 30 fps 0.2 s is frame 6, a different frame.
  EXPECT_NE(render(*millis, in, 200.0), render(*seconds, in, 0.2));
}

TEST(Filter, TheHostThreadKeepsItsOpenMpThreadCount) {
  auto filter = smallFilter(32, 24);
  const Frame in = layer(32, 24);
  const int before = omp_get_max_threads();
  omp_set_num_threads(3);
  render(*filter, in, 0.5);
  EXPECT_EQ(omp_get_max_threads(), 3);
  omp_set_num_threads(before);
}

// The filter's host serves iterate_generic, through which the effect shades whole bands of rows;
// pixel by pixel, as a host without it iterates, every composite mode gives the same frames.
TEST(Filter, BandsThroughIterateGenericGiveThePixelByPixelFrames) {
  const unsigned w = 53, h = 29;
  auto filter = smallFilter(w, h);
  hostkit::Host& host = filter->effect().host();
  const bool genericBefore = host.genericIteration();
  const Frame in = layer(w, h);
  const int32_t modes = paramRow(kParamCompositeMode).itemCount;
  for (int32_t mode = 1; mode <= modes; ++mode) {
    SCOPED_TRACE(mode);
    set(*filter, kParamCompositeMode, popupUnit(modes, mode));
    host.setGenericIteration(true);
    const Frame bands = render(*filter, in, 12.0 / 30);
    host.setGenericIteration(false);
    const Frame pixels = render(*filter, in, 12.0 / 30);
    EXPECT_TRUE(bands == pixels);
    EXPECT_GT(inkedPixels(bands), 0);
  }
  host.setGenericIteration(genericBefore);
}

}  // namespace

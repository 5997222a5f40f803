/*
 * Pins down the conversions between a host's 0..1 parameter values and the effect's own units, and
 * from a host's time to a frame index. The first tests walk the filter's parameter list against
 * the effect's parameter table, names and order included. The later ones feed small tables of
 * cases to the conversion functions, with the edges of the ranges, NaN and infinities among them.
 * No filter is built and no frame rendered, and the tests share no mutable state, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "app/frei0r/FilterParams.h"
#include "app/frei0r/HostTime.h"

namespace {

using namespace tarnu;
using namespace tarnu::frei0r;

// GStreamer's property name for a frei0r parameter: lower case, anything but letters, digits,
// '-' and '+' becomes '-'.
std::string gstreamerName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const char l = char(std::tolower(static_cast<unsigned char>(c)));
    // The casts matter: std::tolower and std::isalnum are undefined for a negative char. Replaced
    // characters are not merged, so "Flow Rate" gives "flow-rate" and two spaces would give two
    // dashes.
    out += std::isalnum(static_cast<unsigned char>(l)) || l == '-' || l == '+' ? l : '-';
  }
  return out;
}

TEST(FilterParams, EveryValueOfTheEffectButTheTextureHasOneParameter) {
  // A multiset keeps duplicates, so a value mapped twice fails the count below just as a missing
  // one does.
  std::multiset<int> mapped;
  for (const FilterParam& p : filterParams())
    if (p.module != kParamInputLayer) mapped.insert(p.module);
  for (const ParamRow& row : kParamTable) {
    if (!holdsValue(row)) continue;
    // Tested ahead of the kinds below, so the texture's strength expects no parameter whatever
    // kind its row has.
    const bool texture = row.kind == ParamKind::Layer || row.index == kParamTextureStrength;
    // A frei0r value here is a single number or colour, so a point is split into X and Y and
    // arbitrary data into eight numbers.
    const std::size_t expected = texture                                ? 0
                                 : row.kind == ParamKind::Point         ? 2
                                 : row.kind == ParamKind::ArbitraryData ? 8
                                                                        : 1;
    EXPECT_EQ(mapped.count(row.index), expected) << paramName(row);
  }
}

TEST(FilterParams, NamesAreUniqueAndShortInEveryHost) {
  std::set<std::string> names, properties;
  for (const FilterParam& p : filterParams()) {
    EXPECT_TRUE(names.insert(p.name).second) << p.name;
    // Two names that differ can still collide as properties: "A B" and "a-b" both become "a-b".
    EXPECT_TRUE(properties.insert(gstreamerName(p.name)).second) << p.name;
    EXPECT_EQ(p.name.find('('), std::string::npos) << p.name;
    EXPECT_FALSE(p.explanation.empty()) << p.name;
  }
  EXPECT_TRUE(properties.count("gravity-x"));
  EXPECT_TRUE(properties.count("emitter-point-x"));
  EXPECT_TRUE(properties.count("curve-p3-y"));
}

TEST(FilterParams, FrameRateTimeUnitAndPresetComeFirst) {
  const auto& params = filterParams();
  // Stops the test here if the list is too short, since the indexing below is unchecked.
  ASSERT_GE(params.size(), 3u);
  EXPECT_EQ(params[0].mapping, Mapping::FrameRate);
  EXPECT_EQ(params[1].mapping, Mapping::TimeUnit);
  EXPECT_EQ(params[2].module, kParamPreset);
  EXPECT_EQ(filterParamIndex(kParamPreset), 2);
}

TEST(FilterParams, PopupsListEveryItemWithItsValue) {
  const FilterParam& mode = filterParams()[std::size_t(filterParamIndex(kParamCompositeMode))];
  EXPECT_NE(mode.explanation.find("0 On Top"), std::string::npos) << mode.explanation;
  // Items are spread evenly, (item - 1) / (items - 1): the third of four gives 2/3, printed to six
  // digits.
  EXPECT_NE(mode.explanation.find("0.666667 Ink Only"), std::string::npos) << mode.explanation;
  EXPECT_NE(mode.explanation.find("1 Erase (Ink Matte)"), std::string::npos) << mode.explanation;
}

// The mapping is linear, min + unit * (max - min). Simulation speed runs from 25 to 300; an
// emission radius of 15 comes from 1 + 14/49 * 49. The value must match exactly, while the way
// back through sliderUnit may differ by rounding.
TEST(FilterParams, SlidersMapTheUnitRangeOntoTheSliderRange) {
  struct Case {
    ParamIndex index;
    double unit;
    double value;
  };
  for (const Case& c :
       {Case{kParamFlowRate, 0.7, 70.0}, Case{kParamFlowRate, 0, 0},
        Case{kParamSimulationSpeed, 0, 25}, Case{kParamSimulationSpeed, 1, 300},
        Case{kParamGravityX, 0.5, 0}, Case{kParamGravityX, 0.25, -100},
        Case{kParamEmissionRadius, 14.0 / 49.0, 15}, Case{kParamSimulationLength, 1, 600}}) {
    const ParamRow& row = paramRow(c.index);
    EXPECT_EQ(sliderValue(row, c.unit), c.value) << paramName(row) << " at " << c.unit;
    EXPECT_NEAR(sliderUnit(row, c.value), c.unit, 1e-12) << paramName(row);
  }
  // Values the host cannot reach through the slider still report inside [0, 1].
  EXPECT_EQ(sliderUnit(paramRow(kParamSimulationSpeed), 10), 0.0);
  // 1800 lies past the slider's top of 600, as 10 lies below the speed's 25, so both stop at the
  // nearer end.
  EXPECT_EQ(sliderUnit(paramRow(kParamSimulationLength), 1800), 1.0);
}

// The item is 1 + round(unit * (items - 1)). With three items 0.24 gives 0.48, which rounds to
// item 1, and 0.26 gives 0.52, which rounds to item 2. Going from the item to its unit and back
// must return the same item.
TEST(FilterParams, PopupStepsRoundToTheNearestItem) {
  struct Case {
    int32_t items;
    double unit;
    int32_t item;
  };
  for (const Case& c : {Case{3, 0, 1}, Case{3, 0.5, 2}, Case{3, 1, 3}, Case{3, 0.24, 1},
                        Case{3, 0.26, 2}, Case{13, 4.0 / 12.0, 5}, Case{7, 0.999, 7}}) {
    EXPECT_EQ(popupItem(c.items, c.unit), c.item) << c.items << " items at " << c.unit;
    EXPECT_EQ(popupItem(c.items, popupUnit(c.items, c.item)), c.item);
  }
}

TEST(FilterParams, HostValuesAreClampedAndNaNIsIgnored) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with both bounds, so a clamp alone would let it through; an empty result
  // tells the caller there is no value to store. Infinities do have a nearest bound and are
  // clamped.
  EXPECT_FALSE(unitValue(std::nan("")).has_value());
  EXPECT_EQ(unitValue(-3).value(), 0.0);
  EXPECT_EQ(unitValue(7).value(), 1.0);
  EXPECT_EQ(unitValue(inf).value(), 1.0);
  EXPECT_EQ(unitValue(-inf).value(), 0.0);
  EXPECT_EQ(unitValue(0.25).value(), 0.25);
}

TEST(FilterParams, FrameRateIsAHundredthOfTheFramesPerSecond) {
  EXPECT_NEAR(fpsValue(0.3), 30, 1e-12);
  EXPECT_EQ(fpsValue(0), kMinFps);
  // 29.97 is not stored as 2997/100 but recognised as the NTSC rate 30000/1001, so long clips do
  // not drift from the host's frames.
  const auto rate = hostkit::frameRateFromFps(fpsValue(0.2997));
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->timeScale, 30000u);
  EXPECT_EQ(rate->timeStep, 1001);
  EXPECT_EQ(hostkit::frameRateFromFps(fpsValue(0.3)), (hostkit::FrameRate{1, 30}));
}

TEST(HostTime, FrameIndexFollowsTheTimeAloneInEitherUnit) {
  // The step comes first, then the scale: {1001, 30000} means a frame lasts 1001/30000 s.
  const hostkit::FrameRate fps30{1, 30}, fps25{1, 25}, ntsc{1001, 30000};
  struct Case {
    double time;
    TimeUnit unit;
    hostkit::FrameRate rate;
    long frame;
  };
  // The index is time * scale / step, with milliseconds divided by 1000 first: 80 ms at 25 fps is
  // frame 2. Negative and NaN times give frame 0. A huge time stops at 2147483647 / 1001 =
  // 2145338, the last frame whose index times the step still fits a signed 32-bit integer.
  for (const Case& c :
       {Case{0, TimeUnit::Seconds, fps30, 0}, Case{0.1, TimeUnit::Seconds, fps30, 3},
        Case{4.0 / 30.0, TimeUnit::Seconds, fps30, 4}, Case{80, TimeUnit::Milliseconds, fps25, 2},
        Case{33.3667, TimeUnit::Milliseconds, ntsc, 1},
        Case{10000, TimeUnit::Milliseconds, fps25, 250}, Case{10.04, TimeUnit::Seconds, fps25, 251},
        Case{-1, TimeUnit::Seconds, fps30, 0}, Case{std::nan(""), TimeUnit::Seconds, fps30, 0},
        Case{1e300, TimeUnit::Seconds, ntsc, 2147483647 / 1001}}) {
    EXPECT_EQ(frameIndexAt(c.time, c.unit, c.rate), c.frame) << c.time;
  }
}

TEST(HostTime, MillisecondsOnlyUnderFfmpegAlone) {
  struct Case {
    bool mlt, gstreamer, avfilter;
    TimeUnit unit;
  };
  // Having avfilter loaded is not enough: with MLT or GStreamer also present the answer is
  // seconds, as it is when none of the three is there.
  for (const Case& c :
       {Case{false, false, true, TimeUnit::Milliseconds},
        Case{true, false, true, TimeUnit::Seconds}, Case{false, true, true, TimeUnit::Seconds},
        Case{true, false, false, TimeUnit::Seconds},
        Case{false, false, false, TimeUnit::Seconds}}) {
    EXPECT_EQ(unitForLibraries(c.mlt, c.gstreamer, c.avfilter), c.unit)
        << c.mlt << c.gstreamer << c.avfilter;
  }
  // This program loads none of them.
  EXPECT_EQ(processTimeUnit(), TimeUnit::Seconds);
}

}  // namespace

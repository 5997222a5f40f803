/*
 * Turns a host's time value into a frame index, taking seconds or milliseconds according to which
 * libraries the process has loaded.
 */
#include "app/frei0r/HostTime.h"

#include <link.h>

#include <climits>
#include <cmath>
#include <string>

namespace tarnu::frei0r {

TimeUnit unitForLibraries(bool mlt, bool gstreamer, bool avfilter) {
  if (mlt || gstreamer) return TimeUnit::Seconds;
  return avfilter ? TimeUnit::Milliseconds : TimeUnit::Seconds;
}

namespace {

struct Loaded {
  bool mlt = false;
  bool gstreamer = false;
  bool avfilter = false;
};

int noteLibrary(dl_phdr_info* info, size_t, void* data) {
  auto* loaded = static_cast<Loaded*>(data);
  const std::string path = info->dlpi_name ? info->dlpi_name : "";
  const std::string file =
      path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // rfind with position 0 can match only at the start, so it is a prefix test.
  loaded->mlt |= file.rfind("libmlt", 0) == 0;
  loaded->gstreamer |= file.rfind("libgstreamer-", 0) == 0;
  loaded->avfilter |= file.rfind("libavfilter.so", 0) == 0;
  // Zero tells dl_iterate_phdr to go on to the next library.
  return 0;
}

}  // namespace

TimeUnit processTimeUnit() {
  static const TimeUnit unit = [] {
    Loaded loaded;
    dl_iterate_phdr(noteLibrary, &loaded);
    return unitForLibraries(loaded.mlt, loaded.gstreamer, loaded.avfilter);
  }();
  return unit;
}

long frameIndexAt(double time, TimeUnit unit, const hostkit::FrameRate& rate) {
  if (std::isnan(time)) return 0;
  const double seconds = unit == TimeUnit::Milliseconds ? time / 1000.0 : time;
  // At timeScale 25 and timeStep 1, 40 ms gives 0.04 × 25 = frame 1; rounding absorbs small errors
  // in the host's time.
  const double frames = std::round(seconds * double(rate.timeScale) / double(rate.timeStep));
  const double last = double(INT_MAX / (rate.timeStep > 0 ? rate.timeStep : 1));
  if (!(frames > 0)) return 0;
  return long(frames < last ? frames : last);
}

}  // namespace tarnu::frei0r

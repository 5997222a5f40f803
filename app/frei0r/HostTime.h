#pragma once

// The frame a frei0r host asks for, from its time value alone: MLT and GStreamer count seconds
// (MLT from the filter's in-point), ffmpeg's frei0r filter counts milliseconds. Nothing depends
// on the order of calls, so any instance on any thread gives the same frame for the same time.

#include <string_view>

#include "app/frei0r/FilterParams.h"
#include "app/hostkit/FrameRate.h"

namespace tarnu::frei0r {

// Seconds or Milliseconds for the libraries loaded in the process, by their file names: MLT or
// GStreamer mean seconds even where they also load ffmpeg's libraries; libavfilter alone means
// ffmpeg's frei0r filter, milliseconds; anything else follows frei0r's rule, seconds.
TimeUnit unitForLibraries(bool mlt, bool gstreamer, bool avfilter);
// The same for the libraries of this process, looked up once.
TimeUnit processTimeUnit();

// The frame index at time: seconds (or milliseconds) × frames per second, to the nearest frame,
// at least 0 and small enough that index × time step fits the host's 32-bit time. NaN gives 0.
long frameIndexAt(double time, TimeUnit unit, const hostkit::FrameRate& rate);

}  // namespace tarnu::frei0r

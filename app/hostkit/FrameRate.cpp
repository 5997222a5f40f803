#include "app/hostkit/FrameRate.h"

#include <cmath>
#include <numeric>

namespace tarnu::hostkit {

std::optional<FrameRate> frameRateFromFps(double fps) {
  if (!std::isfinite(fps) || fps <= 0 || fps > 1e6) return std::nullopt;
  FrameRate rate;
  const double ntsc = std::round(fps * 1.001);
  // 29.97 * 1.001 rounds to 30, and 30 / 1.001 is within 0.006, giving 30000/1001. The second test
  // keeps 1 fps whole, since 1 / 1.001 is that close too.
  if (std::fabs(fps - ntsc / 1.001) < 0.006 && std::fabs(fps - std::round(fps)) > 0.006) {
    rate.timeScale = A_u_long(ntsc * 1000);
    rate.timeStep = 1001;
    return rate;
  }
  const long long num = std::llround(fps * 1000);
  if (num <= 0) return std::nullopt;
  // 12.5 gives 12500, reduced by 500 to 25/2.
  const long long g = std::gcd(num, 1000LL);
  rate.timeScale = A_u_long(num / g);
  rate.timeStep = A_long(1000 / g);
  return rate;
}

}  // namespace tarnu::hostkit

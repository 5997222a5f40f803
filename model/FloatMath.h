#pragma once

// The single-precision functions the frames use, computed the same way on every platform: in
// double precision with IEEE additions, multiplications and divisions only (no FMA; the build
// forbids contraction), then rounded once to float. The C runtimes' sinf, expf, powf and cbrtf
// differ between glibc and Windows, so calling them would make a Windows frame differ from a
// Linux one. The results are correctly rounded but for rare arguments whose exact value lies
// within about 2^-45 of a float's rounding boundary; those round one way on every platform.

namespace tarnu::fmath {

float sin(float x);
float cos(float x);
float exp(float x);
float pow(float x, float y);  // the C99 special cases of powf included
float cbrt(float x);

}  // namespace tarnu::fmath

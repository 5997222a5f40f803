/*
 * Routes a row of pixels to the row functions of one lane set. shadeRow8 and shadeRow16 take the
 * set from simd::best, the On forms from their caller, and rowsOn turns it into a constant table.
 * No state is kept between calls.
 */
#include "shade/ShadeRows.h"

#include "shade/ShadeRowsDetail.h"
#include "simd/Targets.h"

#if !TARNU_X86_LANES
namespace tarnu::shade_detail {
// Where the build has no wide sets, their rows are empty and every set takes the one-lane rows.
constinit const RowFunctions kAvx2Rows{};
constinit const RowFunctions kAvx512Rows{};
}  // namespace tarnu::shade_detail
#endif

namespace tarnu {

namespace {

const shade_detail::RowFunctions& rowsOn(simd::Isa isa) {
  // Any set without a branch below keeps the one-lane rows.
  const shade_detail::RowFunctions* rows = &shade_detail::kScalarRows;
  if (isa == simd::Isa::kAvx512) rows = &shade_detail::kAvx512Rows;
  if (isa == simd::Isa::kAvx2) rows = &shade_detail::kAvx2Rows;
  // An empty table has a null row8; testing it covers row16 too, as rowFunctionsOf fills both
  // together.
  return rows->row8 != nullptr ? *rows : shade_detail::kScalarRows;
}

}  // namespace

void shadeRow8On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                 const Pixel8* in, Pixel8* out) {
  // A zero or negative count leaves out untouched.
  if (count > 0) rowsOn(isa)(context, x, y, count, in, out);
}

void shadeRow16On(simd::Isa isa, const ShadeContext& context, int32_t x, int32_t y, int32_t count,
                  const Pixel16* in, Pixel16* out) {
  if (count > 0) rowsOn(isa)(context, x, y, count, in, out);
}

void shadeRow8(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel8* in,
               Pixel8* out) {
  shadeRow8On(simd::best(), context, x, y, count, in, out);
}

void shadeRow16(const ShadeContext& context, int32_t x, int32_t y, int32_t count, const Pixel16* in,
                Pixel16* out) {
  shadeRow16On(simd::best(), context, x, y, count, in, out);
}

}  // namespace tarnu

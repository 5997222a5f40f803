// The Appearance Curve's arbitrary-data callbacks (NEW, UNFLATTEN, FLATTEN, COMPARE, COPY,
// INTERP, DISPOSE, and selectors the curve does not serve) as a program read from the fuzzer's
// bytes over a few live handles, with any bytes as flattened curves (non-finite floats and
// sizes other than 32 included). What must hold: stored bytes come back unchanged from FLATTEN
// and COPY, COMPARE agrees with the bytes, and the host sees no misuse of its handles.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz/FuzzEffect.h"
#include "fuzz/FuzzInput.h"
#include "model/ParamTable.h"

using namespace tarnu;
using namespace tarnu::fuzz;

namespace {

constexpr int kCurve = kParamAppearanceCurve;
constexpr std::size_t kCurveBytes = 32;

struct Slot {
  PF_ArbitraryH handle = nullptr;
  std::optional<std::vector<uint8_t>> bytes;  // what the handle must hold, when known
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  FuzzEffect& effect = fuzzEffect();
  hostkit::EffectInstance& fx = *effect.fx;
  std::array<Slot, 4> slots;
  auto put = [&](PF_ArbitraryH handle, std::optional<std::vector<uint8_t>> bytes) {
    Slot& s = slots[in.byte() % slots.size()];
    if (s.handle) fx.arbitraryData(kCurve).dispose(s.handle);
    s = Slot{handle, std::move(bytes)};
  };

  for (int op = 0; op < 24 && in.remaining() > 0; ++op) {
    Slot& a = slots[in.byte() % slots.size()];
    Slot& b = slots[in.byte() % slots.size()];
    switch (in.byte() % 8) {
      case 0: {
        PF_ArbitraryH h = nullptr;
        if (fx.arbitraryData(kCurve).create(h) == PF_Err_NONE && h) {
          std::vector<uint8_t> flat;
          require(fx.arbitraryData(kCurve).flatten(h, flat) == PF_Err_NONE,
                  "flatten of a new curve");
          put(h, flat);
        }
        break;
      }
      case 1: {
        const std::size_t n = in.flag() ? kCurveBytes : in.byte() % 48;
        std::vector<uint8_t> bytes = in.bytes(n);
        bytes.resize(n, 0);
        PF_ArbitraryH h = nullptr;
        fx.arbitraryData(kCurve).unflatten(bytes, h);
        if (n != kCurveBytes) require(h == nullptr, "a handle from bytes of the wrong size");
        if (h) put(h, bytes);
        break;
      }
      case 2:
        if (a.handle) {
          std::vector<uint8_t> flat;
          require(fx.arbitraryData(kCurve).flatten(a.handle, flat) == PF_Err_NONE, "flatten");
          if (a.bytes) require(flat == *a.bytes, "flatten changed the stored bytes");
        }
        break;
      case 3:
        if (a.handle) {
          PF_ArbitraryH h = nullptr;
          if (fx.arbitraryData(kCurve).copy(a.handle, h) == PF_Err_NONE && h) put(h, a.bytes);
        }
        break;
      case 4:
        if (a.handle && b.handle) {
          PF_ArbCompareResult result;
          require(fx.arbitraryData(kCurve).compare(a.handle, b.handle, result) == PF_Err_NONE,
                  "compare");
          if (a.bytes && b.bytes)
            require((result == PF_ArbCompare_EQUAL) == (*a.bytes == *b.bytes),
                    "compare disagrees with the bytes");
        }
        break;
      case 5:
        if (a.handle && b.handle) {
          PF_ArbitraryH h = nullptr;
          const double t = in.hostileDouble(0.0, 1.0);
          if (fx.arbitraryData(kCurve).interpolate(a.handle, b.handle, t, h) == PF_Err_NONE && h)
            put(h, std::nullopt);
        }
        break;
      case 6:
        if (a.handle) {
          fx.arbitraryData(kCurve).dispose(a.handle);
          a = Slot{};
        }
        break;
      default: {
        // Selectors the curve does not serve, and a flatten into a buffer of the wrong size.
        PF_ArbParamsExtra extra{};
        extra.which_function = static_cast<PF_FunctionSelector>(8 + in.byte() % 8);
        if (in.flag() && a.handle) {
          std::vector<uint8_t> buffer(in.byte() % 64, 0xA5);
          const std::vector<uint8_t> before = buffer;
          extra.which_function = PF_Arbitrary_FLATTEN_FUNC;
          extra.u.flatten_func_params.arbH = a.handle;
          extra.u.flatten_func_params.buf_sizeLu = A_u_long(buffer.size());
          extra.u.flatten_func_params.flat_dataPV = buffer.data();
          fx.arbitraryData(kCurve).callback(extra);
          if (buffer.size() != kCurveBytes) require(buffer == before, "flatten overran its buffer");
        } else {
          fx.arbitraryData(kCurve).callback(extra);
        }
        break;
      }
    }
    effect.requireNoDiagnostics();
  }
  for (Slot& s : slots)
    if (s.handle) fx.arbitraryData(kCurve).dispose(s.handle);
  effect.requireNoDiagnostics();
  return 0;
}

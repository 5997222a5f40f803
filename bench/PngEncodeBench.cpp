// PNG encoding of one rendered 1280x720 frame (frame 149 of the default look over a logo-like
// layer), 8 and 16 bits: tarnu-ink's writer at several zlib levels (level 6 with libpng's
// adaptive filters is how frames were written before), and libspng on the same rows for
// comparison; and the two codecs hostkit can use (libpng, and its own, which deflates with
// libdeflate here and with zlib in the Windows build) on the same rows. Encoding is to memory;
// bytes per frame appear as a counter.

#include <benchmark/benchmark.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/hostkit/EffectInstance.h"
#include "app/hostkit/Png.h"
#include "app/hostkit/PngCodec.h"
#include "app/hostkit/World.h"
#include "bench/BenchLayers.h"

namespace tarnu {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Frames {
  hostkit::World eight{kWidth, kHeight, hostkit::Depth::Eight};
  hostkit::World sixteen{kWidth, kHeight, hostkit::Depth::Sixteen};

  Frames() {
    setenv("TARNU_INK_CACHE_MB", "0", 1);
    hostkit::Host host;
    hostkit::EffectInstance fx(host, hostkit::Module::load(TARNU_MODULE_PATH));
    if (fx.setup() != PF_Err_NONE) throw std::runtime_error("the module's setup failed");
    const hostkit::World layer8 = bench::makeLogoLayer(kWidth, kHeight);
    const hostkit::World layer16 = layer8.convertedTo(hostkit::Depth::Sixteen);
    for (auto [layer, out] : {std::pair{&layer8, &eight}, std::pair{&layer16, &sixteen}}) {
      hostkit::RenderRequest request;
      request.input = layer->def();
      request.output = out->def();
      request.currentTime = 149;
      request.timeStep = 1;
      request.timeScale = 30;
      request.totalTime = 300;
      if (fx.render(request) != PF_Err_NONE) throw std::runtime_error("the render failed");
    }
  }
  const hostkit::World& at(int bits) const { return bits == 16 ? sixteen : eight; }
};

const Frames& frames() {
  static const Frames f;
  return f;
}

// Arguments: bits, zlib level.
void BM_PngWriter(benchmark::State& state) {
  const hostkit::World& frame = frames().at(int(state.range(0)));
  hostkit::PngWriter writer({int(state.range(1)), /*straightAlpha=*/true});
  std::size_t bytes = 0;
  for (auto _ : state) bytes = writer.encode(frame).size();
  state.counters["KB"] = double(bytes) / 1024.0;
}

// The rows the writer hands to its codec: straight RGBA, 16-bit samples big-endian.
const std::vector<unsigned char>& packedRows(int bits) {
  static const auto pack = [](int b) {
    const hostkit::World& frame = frames().at(b);
    std::vector<unsigned char> rows(std::size_t(kWidth) * kHeight * (b == 16 ? 8 : 4));
    unsigned char* o = rows.data();
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        if (b == 16) {
          const PF_Pixel16 p = hostkit::straightPixel(frame.pixel16(x, y));
          for (A_u_short c : {p.red, p.green, p.blue, p.alpha}) {
            const A_u_short v = hostkit::worldToPng16(c);
            *o++ = static_cast<unsigned char>(v >> 8);
            *o++ = static_cast<unsigned char>(v & 0xFF);
          }
        } else {
          const PF_Pixel8 p = hostkit::straightPixel(frame.pixel8(x, y));
          *o++ = p.red, *o++ = p.green, *o++ = p.blue, *o++ = p.alpha;
        }
      }
    return rows;
  };
  static const std::vector<unsigned char> eight = pack(8), sixteen = pack(16);
  return bits == 16 ? sixteen : eight;
}

// The same rows encoded by libspng.
// Arguments: bits, zlib level, filter choice (spng_filter_choice bits).
void BM_Spng(benchmark::State& state) {
  const int bits = int(state.range(0));
  const std::vector<unsigned char>& rows = packedRows(bits);
  std::size_t bytes = 0;
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, int(state.range(1)));
    spng_set_option(ctx, SPNG_FILTER_CHOICE, int(state.range(2)));
    spng_ihdr ihdr{};
    ihdr.width = kWidth;
    ihdr.height = kHeight;
    ihdr.bit_depth = static_cast<uint8_t>(bits);
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    if (spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
      state.SkipWithError("libspng failed");
      spng_ctx_free(ctx);
      break;
    }
    int error = 0;
    void* png = spng_get_png_buffer(ctx, &bytes, &error);
    std::free(png);
    spng_ctx_free(ctx);
  }
  state.counters["KB"] = double(bytes) / 1024.0;
}

// Arguments: codec (0 libpng, tarnu-ink's writer until libdeflate came; 1 hostkit's own, with
// libdeflate where built with it), bits, zlib level.
void BM_HostkitCodec(benchmark::State& state) {
  const int bits = int(state.range(1));
  const std::vector<unsigned char>& pixels = packedRows(bits);
  std::vector<const unsigned char*> rows(kHeight);
  for (int y = 0; y < kHeight; ++y) rows[y] = pixels.data() + pixels.size() / kHeight * y;
  std::vector<unsigned char> out;
  hostkit::PngScratch scratch;
  for (auto _ : state) {
    out.clear();
    if (state.range(0) == 0)
      hostkit::libpngcodec::encode(rows.data(), kWidth, kHeight, bits, int(state.range(2)), {},
                                   out);
    else
      hostkit::zlibpng::encode(rows.data(), kWidth, kHeight, bits, int(state.range(2)), {}, out,
                               &scratch);
  }
  state.counters["KB"] = double(out.size()) / 1024.0;
}

BENCHMARK(BM_PngWriter)
    ->ArgNames({"bits", "level"})
    ->ArgsProduct({{8, 16}, {0, 1, 3, 6, 9}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spng)
    ->ArgNames({"bits", "level", "filter"})
    ->ArgsProduct({{8, 16}, {1, 6}, {SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_ALL}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostkitCodec)
    ->ArgNames({"codec", "bits", "level"})
    ->ArgsProduct({{0, 1}, {8, 16}, {1, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnu

/*
 * Runs the tarnu-ink command line and judges it from outside, by exit code, printed text and the
 * files it leaves behind. The usual path is to build an argument list with `with`, hand it to
 * `run`, assert the exit code, then read the results back through `readPng`, `slurp`, `project` or
 * `filesIn`. The interrupt tests use `start` and `wait` instead, so that a signal can be sent
 * between the two. Output paths come from `at`, and a test that renders several variants gives
 * them subfolders or file names of their own, so that one result cannot be mistaken for another.
 */
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "app/hostkit/PngCodec.h"
#include "tests/app/CliFixture.h"

namespace {

using namespace cli_test;

TEST_F(TarnuInkCli, RendersTheSampleLayerAsTransparentPngFramesOfTheGivenSizeAndDepth) {
  // The flag in the pair says which pixel accessor fits the frame that is read back: `pixel8` for
  // depth 8, `pixel16` for depth 16.
  for (const auto& [depth, deep] : {std::pair{"8", false}, std::pair{"16", true}}) {
    const std::string sub = std::string("d") + depth;
    const Result r = run(with({"render", "--frames", "3-5", "--depth", depth, "--out",
                               at(sub + "/ink_%03d.png").string()},
                              kSmall));
    // A fatal check, because the lines below open files that exist only if the render succeeded.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(sub),
              (std::vector<std::string>{"ink_003.png", "ink_004.png", "ink_005.png"}));
    const World frame = tarnu::hostkit::readPng(at(sub + "/ink_005.png"));
    EXPECT_EQ(frame.width(), 64);
    EXPECT_EQ(frame.height(), 36);
    EXPECT_EQ(frame.deep(), deep);
    // Ink Only over a title with transparent surroundings: clear corners, ink in the middle.
    int inked = 0;
    // Adds one for each pixel whose alpha is above zero, however faint; the comparison yields 0 or
    // 1.
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x)
        inked += (deep ? frame.pixel16(x, y).alpha : frame.pixel8(x, y).alpha) > 0;
    EXPECT_EQ(deep ? frame.pixel16(0, 0).alpha : frame.pixel8(0, 0).alpha, 0);
    // 64 * 36 is 2304 pixels, and the integer division by 20 gives 115: ink has to cover more than
    // about 5 percent of the frame. The strict upper bound needs at least one pixel left clear.
    EXPECT_GT(inked, 64 * 36 / 20);
    EXPECT_LT(inked, 64 * 36);
  }
}

TEST_F(TarnuInkCli, FrameSelectionByRangeOrDurationWritesExactlyThoseFrames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
  };
  // Durations start at frame 0, and a frame that has begun counts whole: 0.1 s at 24 fps is 2.4
  // frames and 0.05 s at 59.94 fps is 2.997, yet both give three files. Rounding to the nearest
  // would turn 2.4 into two.
  const std::vector<Case> cases = {
      {{"--frames", "7"}, {"f_0007.png"}},
      {{"--frames", "9-11"}, {"f_0009.png", "f_0010.png", "f_0011.png"}},
      {{"--duration", "0.1"}, {"f_0000.png", "f_0001.png", "f_0002.png"}},
      {{"--duration", "0.1", "--fps", "24"}, {"f_0000.png", "f_0001.png", "f_0002.png"}},
      {{"--duration", "0.05", "--fps", "59.94"}, {"f_0000.png", "f_0001.png", "f_0002.png"}},
      // A later value of the same option wins.
      {{"--frames", "0-5", "--frames", "2"}, {"f_0002.png"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Appended rather than "c" + number: gcc 12 warns falsely (-Wrestrict) on that inlined here.
    std::string sub = "c";
    sub += std::to_string(i);
    // The case's own options go last, after `kSmall`. Each case writes to its own folder, so the
    // exact listing below cannot pick up files of an earlier case.
    const Result r = run(
        with(with({"render", "--out", at(sub + "/f_%04d.png").string()}, kSmall), cases[i].args));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(sub), cases[i].files) << i;
  }
}

// `kSmall` is left out here: with it the frames come out 64 by 36, while this test needs the size
// and depth to come from the PNG.
TEST_F(TarnuInkCli, RendersAnInputPngAtItsOwnSizeAndDepth) {
  World layer(40, 30, Depth::Sixteen);
  // The fields run alpha, red, green, blue. 32768 is full scale for After Effects 16-bit pixels,
  // so this is an opaque orange block covering x 10 to 29 and y 8 to 21, with a border left around
  // it on all sides.
  for (int y = 8; y < 22; ++y)
    for (int x = 10; x < 30; ++x) layer.pixel16(x, y) = PF_Pixel16{32768, 32768, 16000, 4000};
  tarnu::hostkit::writePng(layer, at("layer.png"));
  const Result r = run({"render", "--input", at("layer.png").string(), "--frames", "2", "--set",
                        "Grid Resolution=1", "--quiet", "--out", at("o/f_%04d.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const World frame = tarnu::hostkit::readPng(at("o/f_0002.png"));
  EXPECT_EQ(frame.width(), 40);
  EXPECT_EQ(frame.height(), 30);
  EXPECT_TRUE(frame.deep());
}

TEST_F(TarnuInkCli, TextureLayerReachesTheShading) {
  World texture(16, 16, Depth::Eight);
  // Sixteen steps of 16 reach at most 240, so neither gradient overflows its 8-bit channel. Red
  // varies across and green varies down, which gives the texture detail in both directions.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      texture.pixel8(x, y) = PF_Pixel8{255, A_u_char(x * 16), A_u_char(y * 16), 40};
  tarnu::hostkit::writePng(texture, at("texture.png"));
  // The reference render. It has the same options as the next one except `--texture` and the
  // output folder, so a difference between the two files can be put down to the texture.
  Result r =
      run(with({"render", "--frames", "6", "--out", at("plain/f_%04d.png").string()}, kSmall));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = run(with({"render", "--frames", "6", "--texture", at("texture.png").string(), "--out",
                at("textured/f_%04d.png").string()},
               kSmall));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compares whole files byte by byte; one differing pixel is enough to pass. The test asks that
  // the texture has an effect, not what the effect looks like.
  EXPECT_NE(slurp(at("textured/f_0006.png")), slurp(at("plain/f_0006.png")));
}

TEST_F(TarnuInkCli, NtscRateWrittenEitherWayGivesTheSameFramesAndDiffersFromThirty) {
  // The lambda returns a value, so it has to use `EXPECT_EQ`: the `ASSERT` macros contain a plain
  // `return` and compile only in functions returning void.
  auto frame = [&](const std::string& fps, const std::string& sub) {
    const Result r = run(
        with({"render", "--fps", fps, "--frames", "4", "--out", at(sub + "/f_%04d.png").string()},
             kSmall));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return slurp(at(sub + "/f_0004.png"));
  };
  // 30000/1001 is 29.97003, so the two spellings are not quite the same number, yet they must lead
  // to identical files. Frame 4 lies at about 0.13347 s at that rate and at 0.13333 s at 30 fps,
  // and this small shift has to show in the picture.
  const std::string decimal = frame("29.97", "a");
  const std::string ratio = frame("30000/1001", "b");
  const std::string thirty = frame("30", "c");
  // Without this, two empty strings would satisfy the equality below and prove nothing.
  ASSERT_FALSE(decimal.empty());
  EXPECT_EQ(decimal, ratio);
  EXPECT_NE(decimal, thirty);
}

TEST_F(TarnuInkCli, FramesRenderedTwoAtOnceEqualFramesRenderedOneByOne) {
  for (const std::string jobs : {"1", "2"}) {
    // The job count is the one setting that changes between the passes, apart from the folder it
    // names: `j1` holds the frames made one by one, `j2` those made two at once.
    const Result r = run(with({"render", "--frames", "0-5", "--jobs", jobs, "--preset",
                               "Rising Smoke", "--out", at("j" + jobs + "/f_%04d.png").string()},
                              kSmall));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  for (int f = 0; f <= 5; ++f) {
    // Three fixed zeros are enough because the frame numbers stop at 5; a two-digit frame would
    // need the padding used in the cache test below.
    const std::string name = "/f_000" + std::to_string(f) + ".png";
    EXPECT_EQ(slurp(at("j1" + name)), slurp(at("j2" + name))) << name;
  }
}

// The module keeps simulation states between frames: a sequence, and a part of it rendered by a
// fresh process, must give the files of renders that simulate every frame from step 0.
TEST_F(TarnuInkCli, CachedSequencesEqualFramesSimulatedFromStepZero) {
  // Three emitter modes at two depths make six combinations. Each renders 21 frames twice and six
  // frames once, 48 files in all.
  for (const char* mode : {"Layer Alpha", "Direction", "Bloom"}) {
    for (const char* depth : {"8", "16"}) {
      SCOPED_TRACE(std::string(mode) + ", " + depth + " bits");
      const std::vector<std::string> look = with(
          {"--set", std::string("Emitter Mode=") + mode, "--depth", depth, "--jobs", "2"}, kSmall);
      // Because it returns nothing, this lambda may use `ASSERT_EQ`. A failure there leaves the
      // lambda and not the test, so the statements after the call still run.
      auto render = [&](const std::string& sub, const std::string& frames,
                        const std::vector<std::string>& more) {
        const Result r = run(with(
            with({"render", "--frames", frames, "--out", at(sub + "/f_%04d.png").string()}, look),
            more));
        ASSERT_EQ(r.exitCode, 0) << r.err;
      };
      // The reference: a budget of 0 turns the cache off, so no frame can start from a stored
      // state.
      render("off", "0-20", {"--cache-mb", "0"});
      render("on", "0-20", {});
      // A new process that begins at frame 15 has no states left in memory by frames 0 to 14, so
      // it must reach the same pictures by another route than the full sequence.
      render("part", "15-20", {});
      for (int f = 0; f <= 20; ++f) {
        // Pads to the four digits of `%04d`: frame 7 becomes `/f_0007.png`, frame 12 becomes
        // `/f_0012.png`.
        const std::string name =
            "/f_" + std::string(f < 10 ? "000" : "00") + std::to_string(f) + ".png";
        EXPECT_EQ(slurp(at("on" + name)), slurp(at("off" + name))) << name;
        // The partial render starts at 15, so earlier frames have no file in `part` to compare.
        if (f >= 15) {
          EXPECT_EQ(slurp(at("part" + name)), slurp(at("off" + name))) << name;
        }
      }
      // Guards the comparisons above: if the ink did not move, a wrongly reused state would give
      // the same picture and go unnoticed.
      EXPECT_NE(slurp(at("off/f_0003.png")), slurp(at("off/f_0020.png")));
      // The next combination writes the same file names. Clearing the folders keeps a frame from
      // this pass from standing in for one the next pass failed to write.
      fs::remove_all(at("off"));
      fs::remove_all(at("on"));
      fs::remove_all(at("part"));
    }
  }
}

TEST_F(TarnuInkCli, PngCompressionLevelsKeepThePixels) {
  std::vector<std::uintmax_t> sizes;
  std::vector<World> frames;
  // The order of the levels matters below: index 0 is level 0, which stores the data uncompressed,
  // index 1 is level 1 and index 2 is level 9.
  for (const char* level : {"0", "1", "9"}) {
    const std::string sub = std::string("z") + level;
    const Result r = run(with({"render", "--frames", "8", "--depth", "16", "--png-compression",
                               level, "--out", at(sub + "/f_%04d.png").string()},
                              kSmall));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sizes.push_back(fs::file_size(at(sub + "/f_0008.png")));
    frames.push_back(tarnu::hostkit::readPng(at(sub + "/f_0008.png")));
  }
  // Strictly falling sizes show that the option reaches the encoder. If the level were ignored,
  // the three files would be equally large and the pixel comparison alone would still pass.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
  // Starts at 1 because the uncompressed frame at index 0 is the reference for the other two.
  for (std::size_t k = 1; k < frames.size(); ++k) {
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 64; ++x) {
        const PF_Pixel16 a = frames[0].pixel16(x, y), b = frames[k].pixel16(x, y);
        // A fatal check, so a mismatch stops at the first differing pixel instead of reporting up
        // to 2304 of them.
        ASSERT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
            << "level " << k << " at " << x << "," << y;
      }
  }
}

// Frames are valid PNG to other readers: ffmpeg decodes each level's file, 8 and 16 bits, to the
// samples libpng reads from it, and those are the same at every level.
TEST_F(TarnuInkCli, FfmpegReadsTheSamplesLibpngReadsAtEveryLevel) {
  // The shell's `command -v` returns 0 when it finds the program. The skip macro returns from the
  // test, so machines without ffmpeg report a skip and not a failure.
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  for (const char* depth : {"8", "16"}) {
    // Holds the samples of the first level for this depth. It is declared inside the depth loop
    // because 8-bit and 16-bit samples differ in size and cannot be compared with each other.
    std::vector<unsigned char> first;
    for (const char* level : {"0", "1", "4", "9"}) {
      SCOPED_TRACE(std::string(depth) + " bits, level " + level);
      const std::string sub = std::string("d") + depth + "z" + level;
      const Result r = run(with({"render", "--frames", "8", "--depth", depth, "--png-compression",
                                 level, "--out", at(sub + "/f_%04d.png").string()},
                                kSmall));
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const fs::path png = at(sub + "/f_0008.png");
      std::FILE* file = std::fopen(png.c_str(), "rb");
      ASSERT_NE(file, nullptr);
      // Steps over the 8-byte PNG signature; `decode` is handed the stream at the first chunk.
      std::fseek(file, 8, SEEK_SET);
      const tarnu::hostkit::PngRaster byLibpng = tarnu::hostkit::libpngcodec::decode(file);
      std::fclose(file);
      // Confirms the depth really stored in the file, which the choice of ffmpeg's pixel format
      // below depends on.
      ASSERT_EQ(byLibpng.bitDepth, std::atoi(depth));

      const fs::path raw = at(sub + "/f.raw");
      // PNG stores 16-bit samples with the high byte first, so `rgba64be` lets the two decoders'
      // bytes be compared without swapping. `-nostdin` keeps ffmpeg from reading the test's own
      // input, and the single quotes hold a path with spaces together.
      const std::string command =
          std::string("ffmpeg -v error -nostdin -i '") + png.string() + "' -f rawvideo -pix_fmt " +
          (byLibpng.bitDepth == 16 ? "rgba64be" : "rgba") + " '" + raw.string() + "'";
      ASSERT_EQ(system(command.c_str()), 0) << command;
      const std::string byFfmpeg = slurp(raw);
      // Has to come before `std::equal`, which takes its length from the first range alone and
      // would read past the end of a shorter ffmpeg result. A 64 by 36 frame is 9216 bytes at 8
      // bits and 18432 at 16.
      ASSERT_EQ(byFfmpeg.size(), byLibpng.pixels.size());
      EXPECT_TRUE(std::equal(byLibpng.pixels.begin(), byLibpng.pixels.end(),
                             reinterpret_cast<const unsigned char*>(byFfmpeg.data())));
      // Filled at level 0 and kept for the levels after it, so the check below compares the
      // reference with itself once and then with levels 1, 4 and 9.
      if (first.empty()) first = byLibpng.pixels;
      EXPECT_TRUE(byLibpng.pixels == first);
    }
  }
}

TEST_F(TarnuInkCli, ProjectSaveAndLoadRoundTripsEveryValue) {
  const std::string p = at("p.json").string();
  // The options mix a preset with single values of different kinds: a slider, a point, a colour, a
  // checkbox and a popup. Bloom Radius is not set here, so its value below has to come from the
  // preset.
  Result r = run({"save", "--project", p, "--preset", "Neon Glow", "--set", "Turbulence=77.5",
                  "--set", "Emitter Point=12,34.5", "--set", "Color 1 (Core)=#102030", "--set",
                  "Use Transition Progress=on", "--set", "Emitter Mode=Direction"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const nlohmann::json first = project("p.json");
  // `valueOf` gives the value as JSON text, which is why the numbers appear as strings, whole
  // floating-point values end in `.0`, and the colour carries its own quotes.
  EXPECT_EQ(valueOf(first, 45), "77.5");         // Turbulence
  EXPECT_EQ(valueOf(first, 58), "3");            // Preset: Neon Glow
  EXPECT_EQ(valueOf(first, 39), "12.0");         // Bloom Radius from the preset
  EXPECT_EQ(valueOf(first, 4), "[12.0,34.5]");   // Emitter Point in pixels
  EXPECT_EQ(valueOf(first, 18), "\"#102030\"");  // Color 1
  EXPECT_EQ(valueOf(first, 59), "true");         // Use Transition Progress
  const std::string curve = valueOf(first, 57);
  // The curve has four points of two 4-byte floats, 32 bytes in all. That makes 64 hex digits, and
  // the two quotes bring the text to 66 characters.
  EXPECT_EQ(curve.size(), 64u + 2u);  // 32 bytes in hex, quoted

  // Loading and saving again changes nothing; the values reach the module's parameters.
  r = run({"save", "--project", p});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Compares the parsed JSON and not the file's text, so a change of layout or spacing would not
  // count as a difference.
  EXPECT_EQ(project("p.json"), first);
  r = run({"params", "--project", p});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The space that ends the pattern closes the number, so 77.55 would not match. The two leading
  // spaces are the indentation of a parameter inside a group; Preset, below, starts at the margin.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n  Turbulence +slider +77\.5 )"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\nPreset +popup +Neon Glow )"))) << r.out;
}

TEST_F(TarnuInkCli, CurveDragChangesTheSavedCurveAndTheDrawing) {
  const std::string p = at("c.json").string();
  // Nothing has written `c.json` before this, so the run both draws the default curve and creates
  // the project that the later steps read and change.
  Result r = run({"curve", "--project", p, "--out", at("before.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string defaultCurve = valueOf(project("c.json"), 57);
  const World before = tarnu::hostkit::readPng(at("before.png"));
  EXPECT_EQ(before.width(), 200);
  EXPECT_EQ(before.height(), 140);

  // The default curve's second point sits near (68, 115) in the control; a click there without
  // motion leaves it where it is.
  r = run({"curve", "--project", p, "--drag", "68,115:68,115", "--out", at("still.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(valueOf(project("c.json"), 57), defaultCurve);
  // Points are counted from P0, so the second point is P1. The printed position shows that the
  // click left its coordinates as they were.
  EXPECT_NE(r.out.find("P1 (0.330, 0.150)"), std::string::npos) << r.out;
  EXPECT_TRUE(slurp(at("still.png")) == slurp(at("before.png")));
  // Starts on the same point as the click but ends at (100, 20). The saved curve and the drawing
  // must both change, which shows that the equalities above do not hold merely because drags are
  // ignored.
  r = run({"curve", "--project", p, "--drag", "68,115:100,20", "--out", at("after.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string draggedCurve = valueOf(project("c.json"), 57);
  EXPECT_NE(draggedCurve, defaultCurve);
  EXPECT_NE(slurp(at("after.png")), slurp(at("before.png")));

  // The project keeps the dragged curve: drawn again without drags, it looks the same.
  r = run({"curve", "--project", p, "--out", at("again.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(valueOf(project("c.json"), 57), draggedCurve);
  EXPECT_EQ(slurp(at("again.png")), slurp(at("after.png")));
}

// A project curve that the effect would replace by its default (NaN or infinite coordinates, or
// ones beyond any drawn curve) is refused by every command that reads the project, in one line,
// and nothing is written.
TEST_F(TarnuInkCli, AProjectCurveThatIsNotUsableIsRefusedByEveryCommandAlike) {
  // Writes a project holding nothing but parameter 57, the curve. The stream is a temporary that
  // closes at the end of the statement, so the file is complete before a command reads it.
  const auto curveProject = [&](const std::string& file, const std::string& hex) {
    std::ofstream(at(file)) << R"({"format": "tarnu-ink project", "version": 1, "params": [
      {"id": 57, "value": ")"
                            << hex << R"("}]})";
  };
  // Little-endian floats in the stored order P0.x, P0.y, P1.x ... P3.y.
  const std::string zero = "00000000", one = "0000803f";
  struct Case {
    std::string name, hex, fault;
  };
  // Eight hex digits make one coordinate. All `f` is NaN in every place, and P0.x is the first to
  // be named. `0000807f` is 0x7f800000, plus infinity, in third place, P1.x. `0000c04b` is
  // 0x4bc00000, or 1.5 times 2 to the 24th, 25165824, in sixth place, P2.y; the limit is 2 to the
  // 20th, 1048576.
  for (const Case& c : std::vector<Case>{
           {"NaN everywhere", std::string(64, 'f'), "P0.x is NaN"},
           {"one infinity", zero + zero + "0000807f" + zero + zero + one + one + one,
            "P1.x is +infinite"},
           {"beyond the limit", zero + zero + zero + zero + zero + "0000c04b" + one + one,
            "P2.y is 2.51658e+07"},
       }) {
    SCOPED_TRACE(c.name);
    curveProject("bad.json", c.hex);
    const std::string before = slurp(at("bad.json"));
    // Compared as a whole below, so the wording, the single line and the absence of further output
    // are all fixed here.
    const std::string message = "tarnu-ink: error: project \"" + at("bad.json").string() +
                                "\": \"Appearance Curve\" is not a usable curve: " + c.fault +
                                "; each coordinate must be a finite number from -1048576 to "
                                "1048576\n";
    // The three ways a project is used: to render frames, to draw the curve and to save the
    // project again. They share the expected message and exit code.
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             with({"render", "--out", at("f/f_%04d.png").string(), "--frames", "0"}, kSmall),
             {"curve", "--out", at("curve.png").string()},
             {"save"}}) {
      SCOPED_TRACE(command[0]);
      const Result r = run(with(command, {"--project", at("bad.json").string()}));
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.err, message);
      // Matters most for `save`, which on success writes to the very file it has read.
      EXPECT_EQ(slurp(at("bad.json")), before);
    }
    EXPECT_TRUE(filesIn("f").empty());
    EXPECT_FALSE(fs::exists(at("curve.png")));
  }
  // A usable curve of the same form loads.
  curveProject("good.json", zero + zero + zero + zero + one + one + one + one);
  const Result r =
      run({"curve", "--project", at("good.json").string(), "--out", at("curve.png").string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("P1 (0.000, 0.000)  P2 (1.000, 1.000)"), std::string::npos) << r.out;
}

TEST_F(TarnuInkCli, ParamsMarksGreyingFromTheModule) {
  // Returns the state word printed on one parameter's line. The name goes into a regular
  // expression as it is, so the caller must escape characters such as parentheses. A line that is
  // not found gives "missing", which then shows up in the failed comparison.
  auto state = [&](const std::vector<std::string>& extra, const std::string& name) {
    const Result r = run(with({"params"}, extra));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::smatch m;
    const std::regex line("\n  " + name + R"( +\S+ +.*? (live|greyed) )");
    return std::regex_search(r.out, m, line) ? m[1].str() : "missing";
  };
  // With the default emitter mode both parameters are greyed; the cases below switch the mode and
  // expect just the matching one to come alive.
  EXPECT_EQ(state({}, "Emitter Point"), "greyed");
  EXPECT_EQ(state({}, "Direction"), "greyed");
  EXPECT_EQ(state({"--set", "Emitter Mode=Bloom"}, "Emitter Point"), "live");
  EXPECT_EQ(state({"--set", "Emitter Mode=Bloom"}, "Direction"), "greyed");
  EXPECT_EQ(state({"--set", "Emitter Mode=Direction"}, "Direction"), "live");
  EXPECT_EQ(state({"--set", "Use Appearance Curve=on"}, R"(Edge Threshold \(Crisp\))"), "greyed");
}

// One bad command line and what it must lead to. In these tests exit code 2 goes with refused
// option values and project contents, and 1 with files that cannot be read, used or written. The
// fields are filled by position, and also unpacked by position in a later test, so their order
// matters.
struct ErrorCase {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
  const char* message;  // a regex the one line must match
};

TEST_F(TarnuInkCli, EveryBadInputGetsOneLineNamingTheProblemAndAFailingExit) {
  std::ofstream(at("notes.txt")) << "not an image\n";
  std::ofstream(at("blocker")) << "a file where a directory should be\n";
  std::ofstream(at("broken.json")) << "{ \"format\": ";
  std::ofstream(at("newer.json"))
      << R"({"format": "tarnu-ink project", "version": 999, "params": []})";
  // Parameter 45 is Turbulence; its two entries are kept apart by another one, so the duplicate
  // has to be found across the list and not just between neighbours.
  std::ofstream(at("twice.json")) << R"({"format": "tarnu-ink project", "version": 1, "params": [
      {"id": 45, "value": 10}, {"id": 5, "value": 20}, {"id": 45, "value": 30}]})";
  std::ofstream(at("numeric-format.json")) << R"({"format": 7, "params": []})";
  // Both exceed the 8192 pixels a layer may have each way: the first by far in both directions,
  // the second by a single pixel in width alone.
  writePngClaiming(at("huge.png"), 20000, 20000);
  writePngClaiming(at("wide.png"), 8193, 16);
  World layer(64, 36, Depth::Eight);
  // 7 * x goes up to 441 and wraps around at 256, while 5 * y stays at or below 175. The wrap does
  // no harm, since the file is cut and its pixels are not compared.
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) layer.pixel8(x, y) = {255, A_u_char(7 * x), A_u_char(5 * y), 90};
  tarnu::hostkit::writePng(layer, at("cut.png"));
  // Half the length falls within the image data, which is why the expected message speaks of the
  // IDAT chunk.
  fs::resize_file(at("cut.png"), fs::file_size(at("cut.png")) / 2);
  const std::string out = at("o/f_%04d.png").string();
  // The messages are regular expressions, so literal brackets and dots are escaped. The grid cases
  // can be checked by hand: 256 x 65536 is 16777216 cells, over the limit of 4194304, while the
  // suggested height of 2048 gives 256 x 16384, exactly the limit. For 16 pixels wide, 4096 tall
  // gives 128 x 32768, again 4194304.
  const std::vector<ErrorCase> cases = {
      {"unknown parameter",
       {"render", "--set", "Turbulance=5"},
       2,
       R"(unknown parameter "Turbulance" \(did you mean "Turbulence")"},
      {"unknown preset",
       {"render", "--preset", "Neon Glo"},
       2,
       R"(unknown preset "Neon Glo" \(did you mean "Neon Glow")"},
      {"slider out of range",
       {"render", "--set", "Turbulence=600"},
       2,
       R"("Turbulence" = 600 is out of range: valid 0 to 500)"},
      {"popup item out of range",
       {"render", "--set", "Composite Mode=9"},
       2,
       R"("Composite Mode" = 9 is out of range: items 1 to 7)"},
      {"unknown popup item",
       {"render", "--set", "Emitter Mode=Bloon"},
       2,
       R"(unknown item "Bloon" for "Emitter Mode" \(did you mean "Bloom")"},
      {"bad colour", {"render", "--set", "Rim Color=red"}, 2, R"(not of the form #RRGGBB)"},
      {"missing input",
       {"render", "--input", at("missing.png").string()},
       1,
       R"(input layer: cannot open PNG .*missing\.png)"},
      {"input not a PNG",
       {"render", "--input", at("notes.txt").string()},
       1,
       R"(input layer: not a PNG file: .*notes\.txt)"},
      {"texture not a PNG",
       {"render", "--texture", at("notes.txt").string()},
       1,
       R"(texture layer: not a PNG file)"},
      {"input larger than any frame",
       {"render", "--input", at("huge.png").string()},
       1,
       R"(input layer ".*huge\.png" is 20000x20000 pixels, more than the 8192 each way a layer )"
       R"(may have: scale it to fit 8192x8192 first)"},
      {"texture wider than any frame",
       {"render", "--texture", at("wide.png").string()},
       1,
       R"(texture layer ".*wide\.png" is 8193x16 pixels, more than the 8192 each way)"},
      {"truncated input",
       {"render", "--input", at("cut.png").string()},
       1,
       R"(input layer: cannot read PNG ".*cut\.png": truncated: the file ends inside the IDAT )"
       R"(chunk)"},
      {"frame number wider than any frame needs",
       {"render", "--out", at("o/f_%099999d.png").string()},
       2,
       R"(output pattern ".*f_%099999d\.png" asks for frame numbers 99999 digits wide: at most )"
       R"(12 \(%012d\))"},
      {"unwritable output",
       {"render", "--out", at("blocker/f_%04d.png").string()},
       1,
       R"(cannot write .*blocker)"},
      {"empty frame range", {"render", "--frames", "9-3"}, 2, R"(empty frame range)"},
      {"empty duration", {"render", "--duration", "0"}, 2, R"(empty frame range)"},
      {"pattern without frame number",
       {"render", "--out", at("one.png").string()},
       2,
       R"(needs a frame number)"},
      {"grid too large",
       {"render", "--size", "32x8192"},
       2,
       R"(--size 32x8192 would need a simulation grid of 256x65536 cells, more than the 4194304 )"
       R"(a frame can have: at 32 pixels wide, use at most 2048 pixels tall, or a lower Grid )"
       R"(Resolution)"},
      {"grid too large at the lowest resolution",
       {"render", "--size", "16x8192", "--set", "Grid Resolution=1"},
       2,
       R"(grid of 128x65536 cells, .* use at most 4096 pixels tall)"},
      {"bad frame rate", {"render", "--fps", "fast"}, 2, R"(--fps "fast" is not a frame rate)"},
      {"bad depth", {"render", "--depth", "12"}, 2, R"(--depth 12 is not supported: use 8 or 16)"},
      {"zero depth", {"render", "--depth", "0"}, 2, R"(--depth 0 is not supported: use 8 or 16)"},
      {"empty chunk", {"render", "--chunk", ""}, 2, R"(--chunk: an empty value is not allowed)"},
      {"empty out", {"render", "--out", ""}, 2, R"(--out: an empty value is not allowed)"},
      {"empty frames", {"render", "--frames", ""}, 2, R"(--frames: an empty value is not allowed)"},
      {"empty video", {"render", "--video", ""}, 2, R"(--video: an empty value is not allowed)"},
      {"bad compression",
       {"render", "--png-compression", "10"},
       2,
       R"(--png-compression 10 is out of range: 0 \(fastest\) to 9 \(smallest\))"},
      {"negative cache", {"render", "--cache-mb", "-3"}, 2, R"(--cache-mb -3 is out of range)"},
      {"huge cache",
       {"about", "--cache-mb", "2000000"},
       2,
       R"(--cache-mb 2000000 is out of range)"},
      {"bad video container", {"render", "--video", at("v.avi").string()}, 2, R"(\.mp4 .* \.mov)"},
      {"broken project",
       {"params", "--project", at("broken.json").string()},
       2,
       R"(is not valid JSON)"},
      {"project of a newer version",
       {"params", "--project", at("newer.json").string()},
       2,
       R"(written by a newer tarnu-ink \(project version 999; this one reads version 1)"},
      {"parameter listed twice",
       {"render", "--project", at("twice.json").string()},
       2,
       R"("Turbulence" is listed twice)"},
      {"format that is no text",
       {"params", "--project", at("numeric-format.json").string()},
       2,
       R"(not a tarnu-ink project)"},
      {"missing project",
       {"render", "--project", at("none.json").string()},
       1,
       R"(cannot read project)"},
      {"unknown option", {"render", "--colour", "x"}, 2, R"(--colour)"},
      {"drag off every point",
       {"curve", "--drag", "100,70:10,10", "--out", at("c.png").string()},
       2,
       R"(no control point within reach of 100,70)"},
  };
  for (const ErrorCase& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] == "render") {
      // Cases that do not test `--out` get a valid pattern, so that the intended error is the one
      // reported and not a missing output.
      if (std::find(args.begin(), args.end(), "--out") == args.end())
        args = with(args, {"--out", out});
      // `kSmall` may be added only where a case brings neither a size nor an input of its own.
      // Since the last value of an option wins, its size would otherwise replace the one under
      // test.
      const bool ownInput = std::find(args.begin(), args.end(), "--input") != args.end();
      const bool ownSize = std::find(args.begin(), args.end(), "--size") != args.end();
      args = ownSize    ? with(args, {"--quiet"})
             : ownInput ? with(args, {"--set", "Grid Resolution=1", "--quiet"})
                        : with(args, kSmall);
    }
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.err;
    // In this regex syntax a dot does not match a line break, so the prefix and the expected
    // message must stand on the same line.
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(std::string("^tarnu-ink: error: .*") + c.message + ".*\n$")))
        << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    // The folder is not cleared between cases, so a file left by one case would make the later
    // ones fail as well; the first name reported is the one to look at.
    EXPECT_TRUE(filesIn("o").empty()) << c.what;
  }
}

// The module ignores a malformed budget in silence; tarnu-ink says so before anything runs,
// unless --cache-mb replaces the variable.
TEST_F(TarnuInkCli, AMalformedCacheVariableIsRefusedInOneLine) {
  // Covers a unit suffix, a sign, letters, a variable that is set but empty, a leading space, and
  // a number of digits only that lies above 1048576.
  for (const char* value : {"16MB", "-5", "abc", "", " 16", "99999999"}) {
    SCOPED_TRACE(std::string("\"") + value + "\"");
    const std::string variable = std::string("TARNU_INK_CACHE_MB=") + value;
    // The second argument of `run` is a list of environment assignments for the child process.
    Result r = run({"about"}, {variable});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, std::string("tarnu-ink: error: TARNU_INK_CACHE_MB=\"") + value +
                         "\" is not a number of megabytes: 0 (off) to 1048576, digits only\n");
    // The malformed variable is still set here; the option has to win before the variable is
    // judged.
    r = run({"about", "--cache-mb", "64"}, {variable});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nSimulation cache: 64 MB"), std::string::npos) << r.out;
  }
}

TEST_F(TarnuInkCli, VideoWithoutFfmpegIsRefusedBeforeRendering) {
  // The search path names a folder the test does not create, so ffmpeg cannot be found even on a
  // machine that has it.
  const Result r =
      run(with({"render", "--video", at("v.mp4").string(), "--out", at("o/f_%04d.png").string()},
               kSmall),
          {"PATH=" + at("empty-path").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("--video needs ffmpeg, which is not installed"), std::string::npos) << r.err;
  // An empty folder shows that the check for ffmpeg comes before the first frame is written, so no
  // render time is lost.
  EXPECT_TRUE(filesIn("o").empty());
  EXPECT_FALSE(fs::exists(at("v.mp4")));
}

TEST_F(TarnuInkCli, VideoThroughFfmpegAsMp4AndAsMovWithAlpha) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  for (const std::string name : {"v.mp4", "v.mov"}) {
    // No `--out` is given, so the video should be the render's one product; the folder listing
    // below checks that.
    const Result r = run(with({"render", "--frames", "0-3", "--video", at(name).string()}, kSmall));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string data = slurp(at(name));
    // Fatal, because `substr` throws when its start lies past the end of the text.
    ASSERT_GT(data.size(), 100u) << name;
    // MP4 and MOV files are built from boxes that start with a 4-byte length and a 4-byte type, so
    // the type of the first box is at offset 4.
    EXPECT_EQ(data.substr(4, 4), "ftyp") << name;
    // The two text files hold the captured output of the run. Beyond them there may be just the
    // video: no frames and no temporary file.
    EXPECT_EQ(filesIn(""), (std::vector<std::string>{"stderr.txt", "stdout.txt", name})) << name;
    // Removed so that the listing for the second container does not also show the first.
    fs::remove(at(name));
  }
  // The help says what the render just did: the video alone, frames only with --out.
  const Result help = run({"render", "--help"});
  EXPECT_NE(help.out.find("PNG frames are written too only when --out is given"), std::string::npos)
      << help.out;
  EXPECT_EQ(help.out.find("Also encode"), std::string::npos) << help.out;
}

// Two renders of one video write under names of their own until each renames its file into
// place: an ffmpeg on PATH that notes the file it is given, then runs the real one, shows the
// names apart.
TEST_F(TarnuInkCli, RendersOfOneVideoWriteUnderTheirOwnTemporaryNames) {
  if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  fs::create_directories(at("bin"));
  const fs::path fake = at("bin/ffmpeg");
  // The loop runs through the arguments and leaves the last one, the output file, in `last`, which
  // is appended to `given.txt`. The real ffmpeg is called by its full path, since a search of PATH
  // would find this script again; `exec` lets it take over the script's input and exit status.
  std::ofstream(fake) << "#!/bin/sh\nfor a; do last=$a; done\necho \"$last\" >> "
                      << at("given.txt").string() << "\nexec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(fake, fs::perms::owner_all);
  // The script's folder comes first, so it is found before the installed ffmpeg; the system
  // folders stay for the tools that are still needed.
  const std::string path = "PATH=" + at("bin").string() + ":/usr/bin:/bin";
  for (int run = 0; run < 2; ++run) {
    // The loop variable hides the fixture's method of the same name, hence `this->run`.
    const Result r = this->run(with({"render", "--frames", "0-1", "--video", at("v.mp4").string(),
                                     "--out", at("o/f_%04d.png").string()},
                                    kSmall),
                               {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::istringstream given(slurp(at("given.txt")));
  std::string first, second;
  ASSERT_TRUE(std::getline(given, first) && std::getline(given, second));
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    // `rfind` with position 0 can match just at the start, so this tests for a prefix. The
    // temporary file lies beside the final one, and its absence below shows that it was moved or
    // removed.
    EXPECT_EQ(name.rfind(at("v.mp4.part-").string(), 0), 0u) << name;
    EXPECT_FALSE(fs::exists(name)) << name;
  }
  EXPECT_TRUE(fs::exists(at("v.mp4")));
}

// An encoder that goes away without a word: the message says how it ended. The frames are
// more than a pipe holds, so a write finds it gone.
TEST_F(TarnuInkCli, AnEncoderThatStopsTakingFramesIsNamedWithHowItEnded) {
  fs::create_directories(at("bin"));
  const std::string path = "PATH=" + at("bin").string() + ":/usr/bin:/bin";
  // In the second script `$$` is the shell's own process number, so it ends by a signal and not
  // with an exit status. The two cases need different words in the message.
  for (const auto& [script, why] :
       {std::pair{"exit 3", R"(ffmpeg exited with status 3 without saying why)"},
        std::pair{"kill -9 $$", R"(ffmpeg was killed by signal 9 \(Killed\))"}}) {
    SCOPED_TRACE(script);
    const fs::path fake = at("bin/ffmpeg");
    // The same file is rewritten on each pass; the temporary stream closes at the end of the
    // statement, so the new script is complete before it is run.
    std::ofstream(fake) << "#!/bin/sh\n" << script << "\n";
    fs::permissions(fake, fs::perms::owner_all);
    const Result r = run(with({"render", "--frames", "0-29", "--video", at("v.mp4").string(),
                               "--out", at("o/f_%04d.png").string()},
                              kSmall),
                         {path});
    EXPECT_EQ(r.exitCode, 1);
    // Matches the whole error output and not a part of it, so an extra line, such as one about a
    // broken pipe, would fail the test.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(std::string(R"(tarnu-ink: error: ffmpeg stopped taking frames for ")") +
                          at("v.mp4").string() + "\": " + why + "\n")))
        << r.err;
    EXPECT_FALSE(fs::exists(at("v.mp4")));
  }
}

TEST_F(TarnuInkCli, InterruptStopsTheFramesInFlightLeavingOnlyWholeFiles) {
  // `start` returns while the program is still running. With 2001 frames asked for, it should
  // still be at work when the signal comes.
  const pid_t pid = start(
      with({"render", "--frames", "0-2000", "--jobs", "2", "--out", at("o/f_%04d.png").string()},
           kSmall));
  // Two frames written whole (the folder also holds the render's lock and files being written).
  const auto framesWritten = [&] {
    const std::vector<std::string> names = filesIn("o");
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return std::regex_match(name, std::regex(R"(f_\d{4}\.png)"));
    });
  };
  // The wait is bounded: if no frames appear, the loop ends after 60 seconds and the checks below
  // fail, instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (framesWritten() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGINT);
  const Result r = wait(pid);
  // 130 is the shell's convention for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.exitCode, 130) << r.err;
  // Said at once, and once: the frames in flight are stopping, and how to stop at once.
  const std::string notice =
      "tarnu-ink: interrupted: stopping the frames in flight; interrupt again (Ctrl-C) to stop "
      "at once\n";
  // The first check wants the notice at the very start of the error output. The second searches
  // from position 1, past that copy, and must not find another.
  EXPECT_EQ(r.err.rfind(notice, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(notice, 1), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("interrupted after"), std::string::npos) << r.err;
  const std::vector<std::string> files = filesIn("o");
  EXPECT_GE(files.size(), 2u);
  // Frames 0 to 2000 are 2001 files, so fewer than that means the render really was cut short.
  EXPECT_LT(files.size(), 2001u);
  // While the render runs, the folder also holds a lock and unfinished files. After it has ended,
  // names of finished frames are all that may remain, and each must decode in full.
  for (const std::string& name : files) {
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(f_\d{4}\.png)"))) << name;
    EXPECT_NO_THROW(tarnu::hostkit::readPng(at("o/" + name))) << name;
  }
}

// The longest simulation on the finest, tallest grid (1800 steps of 512x1024 cells) takes many
// seconds; the first Ctrl-C stops it through the effect's abort checks, long before it would
// finish, and writes nothing.
TEST_F(TarnuInkCli, InterruptStopsALongFrameWithinMoments) {
  const pid_t pid =
      start({"render", "--size", "200x400", "--quiet", "--frames", "1799-1799", "--jobs", "1",
             "--set", "Grid Resolution=3", "--set", "Simulation Length (steps)=1800", "--cache-mb",
             "0", "--out", at("o/f_%04d.png").string()});
  // Gives the program time to start and get into the simulation, so that the signal meets a frame
  // in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid, SIGINT);
  // Taken after the signal is sent, so the measured time is the reaction alone, without the
  // start-up and the pause above.
  const auto interruptedAt = std::chrono::steady_clock::now();
  const Result r = wait(pid);
  const auto took = std::chrono::steady_clock::now() - interruptedAt;
  EXPECT_EQ(r.exitCode, 130) << r.err;
  // No frame counts as finished, which confirms that the signal came in the middle of the single
  // one requested.
  EXPECT_NE(r.err.find("interrupted after 0 of 1 frames"), std::string::npos) << r.err;
  EXPECT_TRUE(filesIn("o").empty());
  // The frame takes far longer than this bound (about 27 s here); a stop answers within a step
  // or two.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(TarnuInkCli, ContactSheetShowsEveryPresetInAGrid) {
  const Result r = run({"contact-sheet", "--size", "48x27", "--frame", "5", "--set",
                        "Grid Resolution=1", "--quiet", "--out", at("sheet.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const World sheet = tarnu::hostkit::readPng(at("sheet.png"));
  // Twelve looks, four to a row: three rows of frames with their labels.
  EXPECT_GT(sheet.width(), 4 * 48);
  // Four frames take 192 pixels and five would take 240, so a width between the two means four
  // columns plus some spacing. Three rows need more than 81 pixels of height.
  EXPECT_LT(sheet.width(), 5 * 48);
  EXPECT_GT(sheet.height(), 3 * 27);
}

// Found out before the twelve frames render: no progress line precedes the error.
TEST_F(TarnuInkCli, AContactSheetThatCannotBeWrittenIsRefusedBeforeAnyFrame) {
  // A directory with the name of the output file: the path exists but cannot be written as an
  // image.
  fs::create_directories(at("taken.png"));
  for (const auto& [what, args, exitCode, message] :
       {ErrorCase{"onto a directory",
                  {"--size", "48x27", "--out", at("taken.png").string()},
                  1,
                  R"(cannot write ".*taken\.png": it is a directory)"},
        ErrorCase{"wider than an image can be",
                  {"--size", "2800x16", "--out", at("sheet.png").string()},
                  2,
                  R"(a contact sheet of 12 columns of 2800x16 frames would be 33704x54 pixels, )"
                  R"(more than the 32767 each way it can have)"}}) {
    SCOPED_TRACE(what);
    const Result r =
        run(with({"contact-sheet", "--columns", "13", "--set", "Grid Resolution=1"}, args));
    EXPECT_EQ(r.exitCode, exitCode) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string("^tarnu-ink: error: ") + message)))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(at("sheet.png")));
}

// A frame file that cannot be written (a directory holds its name) ends the render with the
// reason, and the frames before it are on disk, whole.
TEST_F(TarnuInkCli, AFrameThatCannotBeWrittenEndsTheRender) {
  // The directory takes the name of frame 5, so that one write must fail while the frames around
  // it can succeed.
  fs::create_directories(at("o/f_0005.png"));
  const Result r = run(with(
      {"render", "--frames", "0-11", "--jobs", "2", "--out", at("o/f_%04d.png").string()}, kSmall));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(
      std::regex_search(r.err, std::regex(R"(^tarnu-ink: error: cannot write ".*f_0005\.png": )")))
      << r.err;
  // The closing report must not appear after a failure.
  EXPECT_EQ(r.out.find("rendered"), std::string::npos) << r.out;
  // Checks just the frames before the failed one. With two jobs, later frames may or may not have
  // been finished by then, so the test makes no claim about them.
  for (int frame = 0; frame < 5; ++frame) {
    const fs::path file = at("o/f_000" + std::to_string(frame) + ".png");
    EXPECT_NO_THROW(tarnu::hostkit::readPng(file)) << file;
  }
  for (const std::string& name : filesIn("o"))
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(f_\d{4}\.png)"))) << name;
}

// The cap is the largest frame: a texture that wide is taken.
TEST_F(TarnuInkCli, ALayerAsLargeAsTheLargestFrameIsTaken) {
  // The counterpart of the 8193-pixel texture in the error table: together they place the limit
  // exactly between 8192 and 8193.
  World wide(8192, 16, Depth::Eight);
  wide.fill(PF_Pixel8{255, 30, 160, 220});
  tarnu::hostkit::writePng(wide, at("wide.png"));
  const Result r = run(with({"render", "--frames", "3", "--texture", at("wide.png").string(),
                             "--out", at("o/f_%04d.png").string()},
                            kSmall));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(filesIn("o"), std::vector<std::string>{"f_0003.png"});
}

// The module's device line keeps the CUDA runtime's words, the same for a missing driver and a
// too old one; where no NVIDIA driver is installed at all, tarnu-ink says so under it.
TEST_F(TarnuInkCli, AboutSaysWhenNoNvidiaDriverIsInstalled) {
  // Asks the system loader for the driver library that the program's own note names. Whether it
  // loads is all that matters, so it is closed again at once and no function in it is called.
  void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
  const bool installed = driver != nullptr;
  if (driver) dlclose(driver);
  const Result r = run({"about"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string note =
      "\n\nNo NVIDIA driver was found on this machine (libcuda.so.1): renders run on the CPU.\n";
  // The expected text depends on the machine, so the test decides here which half applies: with a
  // driver the note must be absent, without one it must follow the device line exactly.
  if (installed) {
    EXPECT_EQ(r.out.find("No NVIDIA driver"), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.out.find("\n\nCPU (CUDA unavailable: CUDA driver version is insufficient for CUDA "
                         "runtime version)" +
                         note + "\nSimulation cache: "),
              std::string::npos)
        << r.out;
  }
}

TEST_F(TarnuInkCli, AboutAndPresetsComeFromTheModule) {
  Result r = run({"about"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Tarnu Ink"), std::string::npos);
  EXPECT_NE(r.out.find("GPU-accelerated fluid ink simulation"), std::string::npos);
  EXPECT_NE(r.out.find("\nSimulation cache: "), std::string::npos) << r.out;
  r = run({"about", "--cache-mb", "64"});
  // The option and the environment variable both set the budget, and a budget of 0 is shown as
  // "off" and not as "0 MB".
  EXPECT_NE(r.out.find("\nSimulation cache: 64 MB"), std::string::npos) << r.out;
  r = run({"about"}, {"TARNU_INK_CACHE_MB=0"});
  EXPECT_NE(r.out.find("\nSimulation cache: off"), std::string::npos) << r.out;
  r = run({"presets", "--preset", "Liquid Flame"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The star marks the chosen preset and the number takes two places after it: `* 7` for the
  // chosen one. An unchosen line has a space instead of the star, as in ` 13`.
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n\* 7  Liquid Flame )"))) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n 13  Wind Streaks )"))) << r.out;
}

TEST_F(TarnuInkCli, APresetIsChosenByTheNumberPresetsListsItUnder) {
  // The reference project, made by choosing the preset by name; the numbered choices below must
  // give an equal one.
  ASSERT_EQ(
      run({"save", "--project", at("named.json").string(), "--preset", "Liquid Flame"}).exitCode,
      0);
  for (const std::vector<std::string>& choice : std::vector<std::vector<std::string>>{
           {"--preset", "7"}, {"--set", "Preset=7"}, {"--set", "Preset = 7"}}) {
    SCOPED_TRACE(choice[1]);
    // Each choice has to build its project from nothing; otherwise `save` would load the one left
    // by the previous pass, which already holds the right preset. Removing a file that does not
    // exist, as on the first pass, is not an error.
    fs::remove(at("numbered.json"));
    const Result r = run(with({"save", "--project", at("numbered.json").string()}, choice));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(project("numbered.json"), project("named.json"));
    const Result listed = run(with({"presets"}, choice));
    EXPECT_TRUE(std::regex_search(listed.out, std::regex(R"(\n\* 7  Liquid Flame )")))
        << listed.out;
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // 0 and 14 lie just outside the range on either side. 2.5 is not a whole number, so it is looked
  // up as a name and refused as an unknown one.
  for (const Case& c : std::vector<Case>{
           {{"--preset", "0"}, "preset 0 is out of range: 1 to 13"},
           {{"--set", "Preset=14"}, "preset 14 is out of range: 1 to 13"},
           {{"--preset", "2.5"}, "unknown preset \"2.5\""},
       }) {
    const Result r = run(with({"params"}, c.args));
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

}  // namespace

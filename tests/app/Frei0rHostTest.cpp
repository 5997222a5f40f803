// The frei0r filter in the real hosts: melt, ffmpeg and gst-launch-1.0 started as a person
// starts them, on small frames, against tarnu-ink's frames of the same settings.

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "app/frei0r/FilterParams.h"
#include "tests/app/CliFixture.h"

namespace {

using namespace cli_test;
using namespace tarnu;
using namespace tarnu::frei0r;

constexpr int kWidth = 64, kHeight = 48, kFrames = 10;

std::string onPath(const std::string& name) {
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0)
      return fs::path(dir) / name;
  return "";
}

// Positional values for ffmpeg's filter_params, up to the last one given: the rest at the
// filter's defaults.
std::string positional(const std::map<std::string, std::string>& given) {
  const auto& params = filterParams();
  std::size_t last = 0;
  for (std::size_t i = 0; i < params.size(); ++i)
    if (given.count(params[i].name)) last = i;
  std::string text;
  for (std::size_t i = 0; i <= last; ++i) {
    if (i) text += "|";
    if (const auto it = given.find(params[i].name); it != given.end()) {
      text += it->second;
    } else if (params[i].type == FreiType::Color) {
      const Pixel8 c = defaultColor(params[i]);
      text += std::to_string(c.red / 255.0) + "/" + std::to_string(c.green / 255.0) + "/" +
              std::to_string(c.blue / 255.0);
    } else {
      char v[32];
      std::snprintf(v, sizeof(v), "%.17g", defaultUnit(params[i]));
      text += v;
    }
  }
  return text;
}

class Frei0rHost : public TarnuInkCli {
 protected:
  void SetUp() override {
    TarnuInkCli::SetUp();
    // A block with a half-transparent rim on transparent surroundings, in straight colour.
    World layer(kWidth, kHeight, Depth::Eight);
    for (int y = kHeight / 4; y < 3 * kHeight / 4; ++y)
      for (int x = kWidth / 4; x < 3 * kWidth / 4; ++x)
        layer.pixel8(x, y) =
            x == kWidth / 4 ? PF_Pixel8{128, 40, 90, 255} : PF_Pixel8{255, 255, 200, 40};
    tarnu::hostkit::writePng(layer, at("layer.png"));
  }

  // Runs program and waits for it by its process id; one that hangs is killed.
  void runHost(const std::string& name, const std::vector<std::string>& args) {
    const std::string program = onPath(name);
    ASSERT_FALSE(program.empty()) << name << " is not installed (tools/bootstrap.sh installs it)";
    const pid_t pid = startProgram(
        program, args,
        {std::string("FREI0R_PATH=") + TARNU_FREI0R_DIR, "GST_REGISTRY=" + at("gst.bin").string()},
        {"DISPLAY"});
    int status = 0;
    for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << name << " did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " failed:\n"
        << slurp(at("stderr.txt")).substr(0, 4000);
  }

  // melt at fps with the filter and its properties on a still of layer (width x height),
  // frames numbered from 0 in dir.
  void melt(const std::string& dir, int fps, const std::vector<std::string>& properties,
            const std::string& realTime = "-1", const std::string& layer = "layer.png",
            int width = kWidth, int height = kHeight) {
    std::ofstream(at("profile")) << "description=test\nframe_rate_num=" << fps
                                 << "\nframe_rate_den=1\nwidth=" << width << "\nheight=" << height
                                 << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                                    "display_aspect_num="
                                 << width << "\ndisplay_aspect_den=" << height
                                 << "\ncolorspace=601\n";
    fs::create_directories(at(dir));
    // The clip starts 20 frames into the still: the filter counts from the in-point.
    std::vector<std::string> args = {"-profile",
                                     at("profile"),
                                     at(layer),
                                     "in=20",
                                     "out=" + std::to_string(20 + kFrames - 1),
                                     "-attach",
                                     "frei0r.tarnu_ink"};
    args.insert(args.end(), properties.begin(), properties.end());
    args.insert(args.end(),
                {"-consumer", "avformat:" + (at(dir) / "f_%04d.png").string(), "vcodec=png",
                 "pix_fmt=rgba", "start_number=0", "real_time=" + realTime});
    runHost("melt", args);
  }

  // gst-launch-1.0 with the filter element and its properties on kFrames frames of a still of
  // layer at 30 fps, frames numbered from 0 in dir.
  void gstreamer(const std::string& dir, const std::vector<std::string>& properties,
                 const std::string& layer = "layer.png") {
    fs::create_directories(at(dir));
    std::vector<std::string> args = {"-q",
                                     "multifilesrc",
                                     "location=" + at(layer).string(),
                                     "loop=true",
                                     "num-buffers=" + std::to_string(kFrames),
                                     "caps=image/png,framerate=30/1",
                                     "!",
                                     "pngdec",
                                     "!",
                                     "videoconvert",
                                     "!",
                                     "video/x-raw,format=RGBA",
                                     "!",
                                     "frei0r-filter-tarnu-ink"};
    args.insert(args.end(), properties.begin(), properties.end());
    args.insert(args.end(),
                {"!", "videoconvert", "!", "video/x-raw,format=RGBA", "!", "pngenc", "!",
                 "multifilesink", "location=" + (at(dir) / "f_%04d.png").string()});
    runHost("gst-launch-1.0", args);
  }

  void tarnuInk(const std::string& dir, const std::string& frames, int fps,
                const std::vector<std::string>& sets, const std::string& layer = "layer.png") {
    std::vector<std::string> args = {
        "render", "--input",           at(layer), "--frames", frames,
        "--fps",  std::to_string(fps), "--quiet", "--out",    (at(dir) / "f_%04d.png").string()};
    for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
    const Result r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  World frame(const std::string& dir, int k) {
    char name[32];
    std::snprintf(name, sizeof(name), "f_%04d.png", k);
    return tarnu::hostkit::readPng(at(dir) / name);
  }

  // Every byte of every frame the same.
  void expectSameFrames(const std::string& a, const std::string& b, int first = 0,
                        int last = kFrames - 1) {
    for (int k = first; k <= last; ++k) {
      const World x = frame(a, k), y = frame(b, k);
      ASSERT_EQ(x.width(), y.width());
      ASSERT_EQ(x.height(), y.height());
      long differing = 0;
      for (int py = 0; py < x.height(); ++py)
        for (int px = 0; px < x.width(); ++px)
          differing += std::memcmp(&x.pixel8(px, py), &y.pixel8(px, py), sizeof(PF_Pixel8)) != 0;
      EXPECT_EQ(differing, 0) << a << " and " << b << " differ in frame " << k;
    }
  }

  long inked(const std::string& dir, int k) {
    const World f = frame(dir, k);
    long n = 0;
    for (int y = 0; y < f.height(); ++y)
      for (int x = 0; x < f.width(); ++x) n += f.pixel8(x, y).alpha != 0;
    return n;
  }
};

TEST_F(Frei0rHost, MeltFramesEqualTarnuInkWithAKeyframeFromTheClipsInPoint) {
  melt("melt", 30, {"Grid Resolution=0", "Flow Rate=0.7", "Turbulence=0|=0;5|=0.5"});
  tarnuInk("ink", "0-4", 30, {"Grid Resolution=1", "Flow Rate=70"});
  tarnuInk("ink", "5-9", 30, {"Grid Resolution=1", "Flow Rate=70", "Turbulence=100"});
  expectSameFrames("melt", "ink");
  EXPECT_LT(inked("melt", 1) * 2, inked("melt", kFrames - 1));
  // The keyframe took: without it the last frame is another.
  tarnuInk("calm", "9", 30, {"Grid Resolution=1", "Flow Rate=70"});
  const World calm = frame("calm", 9), keyed = frame("melt", 9);
  EXPECT_NE(std::memcmp(calm.def()->data, keyed.def()->data,
                        std::size_t(calm.rowbytes()) * std::size_t(calm.height())),
            0);
}

TEST_F(Frei0rHost, MeltParallelRenderingGivesTheSameFrames) {
  const std::vector<std::string> properties = {"Grid Resolution=0", "Emitter Mode=1",
                                               "Turbulence=0.3"};
  melt("serial", 30, properties, "-1");
  melt("parallel", 30, properties, "-2");
  expectSameFrames("serial", "parallel");
}

TEST_F(Frei0rHost, FfmpegInMillisecondsGivesMeltsFramesAtTheSameRate) {
  melt("melt", 25, {"Frame Rate=0.25", "Grid Resolution=0", "Turbulence=0.4"});
  fs::create_directories(at("ffmpeg"));
  const std::string params =
      positional({{"Frame Rate", "0.25"}, {"Grid Resolution", "0"}, {"Turbulence", "0.4"}});
  runHost("ffmpeg", {"-v", "error", "-nostdin", "-loop", "1", "-framerate", "25", "-i",
                     at("layer.png"), "-vf", "frei0r=filter_name=tarnu_ink:filter_params=" + params,
                     "-frames:v", std::to_string(kFrames), "-pix_fmt", "rgba", "-start_number", "0",
                     (at("ffmpeg") / "f_%04d.png").string()});
  expectSameFrames("melt", "ffmpeg");
}

TEST_F(Frei0rHost, GstreamerElementGivesMeltsFrames) {
  melt("melt", 30, {"Grid Resolution=0", "Flow Rate=0.7", "Emitter Mode=0.5"});
  gstreamer("gst", {"grid-resolution=0", "flow-rate=0.7", "emitter-mode=0.5"});
  expectSameFrames("melt", "gst");
}

// A clip a pixel or a few wide goes through every host at the finest grid and comes out as
// tarnu-ink renders it. runHost's time limit is only a guard against a hang.
TEST_F(Frei0rHost, ThinClipsFinishInEveryHostWithTarnuInksFrames) {
  for (const auto& [width, height] : {std::pair{1, 64}, std::pair{7, 13}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    const std::string layer = "thin" + size + ".png";
    World thin(width, height, Depth::Eight);
    thin.fill(PF_Pixel8{255, 0x40, 0x80, 0xC0});
    tarnu::hostkit::writePng(thin, at(layer));
    tarnuInk("ink" + size, "0-" + std::to_string(kFrames - 1), 30, {"Grid Resolution=3"}, layer);

    melt("melt" + size, 30, {"Grid Resolution=1"}, "-1", layer, width, height);
    fs::create_directories(at("ffmpeg" + size));
    runHost("ffmpeg",
            {"-v", "error", "-nostdin", "-loop", "1", "-framerate", "30", "-i", at(layer), "-vf",
             "frei0r=filter_name=tarnu_ink:filter_params=" + positional({{"Grid Resolution", "1"}}),
             "-frames:v", std::to_string(kFrames), "-pix_fmt", "rgba", "-start_number", "0",
             (at("ffmpeg" + size) / "f_%04d.png").string()});
    gstreamer("gst" + size, {"grid-resolution=1"}, layer);
    expectSameFrames("melt" + size, "ink" + size);
    expectSameFrames("gst" + size, "ink" + size);
    // ffmpeg hands the filter its frames by their first row alone, while it pads rows to its
    // alignment: rows this narrow reach the filter shifted, so its frames only have to be there.
    for (int k = 0; k < kFrames; ++k) {
      const World f = frame("ffmpeg" + size, k);
      EXPECT_EQ(f.width(), width);
      EXPECT_EQ(f.height(), height);
    }
    EXPECT_GT(inked("ink" + size, kFrames - 1), 0);
  }
}

TEST_F(Frei0rHost, BadValuesFromHostsAreClampedOrIgnored) {
  // NaN leaves Flow Rate at its default, -3 is the bottom of Vorticity, 7 the top of Turbulence.
  melt("melt", 30, {"Grid Resolution=0", "Flow Rate=nan", "Vorticity=-3", "Turbulence=7"});
  fs::create_directories(at("ffmpeg"));
  runHost(
      "ffmpeg",
      {"-v", "error", "-nostdin", "-loop", "1", "-framerate", "30", "-i", at("layer.png"), "-vf",
       "frei0r=filter_name=tarnu_ink:filter_params=" + positional({{"Grid Resolution", "0"},
                                                                   {"Flow Rate", "nan"},
                                                                   {"Vorticity", "-3"},
                                                                   {"Turbulence", "7"}}),
       "-frames:v", "4", "-pix_fmt", "rgba", "-start_number", "0",
       (at("ffmpeg") / "f_%04d.png").string()});
  tarnuInk("ink", "0-9", 30, {"Grid Resolution=1", "Vorticity (Swirl)=0", "Turbulence=200"});
  expectSameFrames("melt", "ink");
  expectSameFrames("ffmpeg", "ink", 0, 3);
}

}  // namespace

// Rendering in chunks, frame provenance, verify and the Slurm scripts, through the real program.

#include "app/hostkit/Png.h"
#include "tests/app/CliFixture.h"

namespace {

using namespace cli_test;
using tarnu::hostkit::PngText;

// Ten frames of the small sequence, written as f_0000.png ... f_0009.png; the settings alone
// for commands that report.
const std::vector<std::string> kTenSettings = {"--size",   "64x36", "--set", "Grid Resolution=1",
                                               "--frames", "0-9"};
// Defined after kTenSettings because it copies it during start-up; within one source file such
// constants are set up in the order they are written.
const std::vector<std::string> kTen = with(kTenSettings, {"--quiet"});

// The first entry with the key wins. A PNG without the key gives the same empty string as one
// whose text is empty, so callers compare with a definite value or check the digest before relying
// on it.
std::string textOf(const fs::path& png, const std::string& key) {
  for (const PngText& entry : tarnu::hostkit::readPngFile(png).text)
    if (entry.key == key) return entry.text;
  return "";
}

// The simulation steps a render reports on its summary line; -1 when it reports none.
long long stepsOf(const std::string& out) {
  std::smatch m;
  // The leading comma and the words after the number tie the match to the summary line, so other
  // numbers in the output are not taken for steps. Callers must run without --quiet options of
  // their own, which is why coldSteps passes kTenSettings and not kTen.
  if (!std::regex_search(out, m, std::regex(", ([0-9]+) simulation steps"))) return -1;
  return std::stoll(m[1]);
}

// Adds the ten-frame render, the directory comparison and the verify call to the base fixture.
// Every path goes through at(), so the helpers only see the directory of the current test, and sub
// is a name relative to it.
class FarmCli : public TarnuInkCli {
 protected:
  // Renders the whole small sequence once into sub.
  void renderWhole(const std::string& sub, const std::vector<std::string>& more = {}) {
    // Options in more come last, after those of kTen. The ASSERT below returns from this helper
    // alone: the calling test continues after a failed render, and its own checks then fail as
    // well.
    const Result r =
        run(with(with({"render", "--out", at(sub + "/f_%04d.png").string()}, kTen), more));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Every file of sub equals the file of the same name in whole, and there are as many.
  void expectSameFiles(const std::string& whole, const std::string& sub) {
    // Comparing the name lists first catches missing and surplus files, and lets the loop walk the
    // names of whole alone. The whole sequence must have been rendered before, since filesIn gives
    // an empty list for a directory that does not exist.
    ASSERT_EQ(filesIn(sub), filesIn(whole));
    for (const std::string& name : filesIn(whole))
      EXPECT_EQ(slurp(at(sub + "/" + name)), slurp(at(whole + "/" + name))) << sub << "/" << name;
  }

  // Takes kTenSettings, without --quiet, so that the report of a passing run can be checked too.
  // The settings must be those of the render, because verify reports frames of other settings as
  // foreign.
  Result verify(const std::string& sub, const std::vector<std::string>& more = {}) {
    return run(with(with({"verify", at(sub).string()}, kTenSettings), more));
  }
};

TEST_F(FarmCli, FramesRenderedInChunksEqualTheFramesOfOneWholeRenderByteForByte) {
  renderWhole("whole");
  // One way to split the sequence. env is either empty, for no extra variables at all, or holds
  // one entry for each entry of chunks, as the loop below uses the same index for both.
  struct Way {
    std::string name;
    std::vector<std::vector<std::string>> chunks;  // options of each chunk's render
    std::vector<std::vector<std::string>> env;
  };
  // Each way must cover frames 0 to 9 completely. By size, two chunks of 4 would reach only 8
  // frames, so a third, short one is needed for the last two. The order of the runs varies on
  // purpose: a chunk may not depend on an earlier one having run.
  const std::vector<Way> ways = {
      {"thirds", {{"--chunk", "0/3"}, {"--chunk", "1/3"}, {"--chunk", "2/3", "--jobs", "1"}}, {}},
      {"four, last first",
       {{"--chunk", "3/4"}, {"--chunk", "1/4"}, {"--chunk", "0/4"}, {"--chunk", "2/4"}},
       {}},
      {"by size",
       {{"--chunk", "0", "--chunk-size", "4"},
        {"--chunk", "1", "--chunk-size", "4"},
        {"--chunk", "2", "--chunk-size", "4"}},
       {}},
      // A scheduler's own frame ranges, given as the frames of each run.
      {"ranges", {{"--frames", "0-6"}, {"--frames", "7"}, {"--frames", "8-9"}}, {}},
      {"slurm",
       {{"--chunk", "slurm"}, {"--chunk", "slurm"}},
       {{"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_COUNT=2", "SLURM_ARRAY_TASK_MIN=0"},
        {"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=2", "SLURM_ARRAY_TASK_MIN=0"}}},
  };
  for (std::size_t w = 0; w < ways.size(); ++w) {
    SCOPED_TRACE(ways[w].name);
    const std::string sub = "way" + std::to_string(w);
    for (std::size_t c = 0; c < ways[w].chunks.size(); ++c) {
      // The chunk's options follow kTen, which already holds --frames 0-9; in the "ranges" way the
      // second --frames is there to replace it.
      const Result r = run(with(with({"render", "--out", at(sub + "/f_%04d.png").string()}, kTen),
                                ways[w].chunks[c]),
                           ways[w].env.empty() ? std::vector<std::string>{} : ways[w].env[c]);
      ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Compared only when all chunks of the way are done, as a single chunk leaves just part of the
    // names. Each way has its own directory, so files of an earlier way cannot fill a gap.
    expectSameFiles("whole", sub);
  }
}

TEST_F(FarmCli, AChunkWithoutFramesRendersNothingAndSucceeds) {
  // Two frames in three chunks: 0/3 holds none, 1/3 frame 4, 2/3 frame 5.
  const Result r = run(
      with({"render", "--frames", "4-5", "--chunk", "0/3", "--out", at("few/f_%04d.png").string()},
           kSmall));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // filesIn returns an empty list for a missing directory as well as for an empty one, so it does
  // not matter here whether the run created "few".
  EXPECT_TRUE(filesIn("few").empty());
  const Result one = run(
      with({"render", "--frames", "4-5", "--chunk", "2/3", "--out", at("few/f_%04d.png").string()},
           kSmall));
  EXPECT_EQ(one.exitCode, 0) << one.err;
  // Both runs write to the same directory, so this exact list also shows that chunk 2/3 left out
  // frame 4.
  EXPECT_EQ(filesIn("few"), std::vector<std::string>{"f_0005.png"});
}

TEST_F(FarmCli, ChunkOptionsThatCannotBeMetStopBeforeRendering) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  };
  // Chunks count from 0, which makes 3/3 the first index past the end. The Slurm case sets the
  // variable to an empty value, which is not the same as leaving it out. A video cannot be made
  // from half the frames, hence the last case.
  for (const Case& c : std::vector<Case>{
           {{"--chunk", "3/3"}, {}, "out of range"},
           {{"--chunk", "x"}, {}, "is not I/N"},
           {{"--chunk-size", "4"}, {}, "--chunk-size needs --chunk"},
           {{"--chunk-size", "0", "--chunk", "0"}, {}, "--chunk-size 0 is out of range: 1 or more"},
           {{"--chunk", "0/3000000000"}, {}, "out of range: N from 1 to 999999999"},
           {{"--chunk", "slurm"}, {"SLURM_ARRAY_TASK_ID="}, "not a whole number"},
           {{"--chunk", "1/2", "--video", at("v.mp4").string()}, {}, "--video needs every frame"},
       }) {
    const Result r =
        run(with(with({"render", "--out", at("bad/f_%04d.png").string()}, kTen), c.args), c.env);
    // Exit code 2 stands for options that are refused; a verify that finds bad frames gives 1. The
    // empty directory below shows that the refusal came before the first frame was written.
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(filesIn("bad").empty()) << c.message;
  }
}

TEST_F(FarmCli, EveryFrameCarriesItsNumberTheVersionAndTheDigestOfItsSequence) {
  const Result r =
      run(with({"render", "--frames", "3-4", "--out", at("p/f_%04d.png").string()}, kSmall));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(textOf(at("p/f_0003.png"), "tarnu-ink frame"), "3");
  EXPECT_EQ(textOf(at("p/f_0004.png"), "tarnu-ink frame"), "4");
  EXPECT_EQ(textOf(at("p/f_0003.png"), "Software").rfind("tarnu-ink ", 0), 0u);
  const std::string digest = textOf(at("p/f_0003.png"), "tarnu-ink digest");
  EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{32}"))) << digest;
  // The digest describes the sequence and not the single frame, so two frames of one render must
  // share it; the frame number is held in its own entry.
  EXPECT_EQ(textOf(at("p/f_0004.png"), "tarnu-ink digest"), digest);
}

TEST_F(FarmCli, TheDigestChangesWithEveryInputOfTheFrameAndNotWithTheFrameRange) {
  // Layers of the same size with other contents.
  World layer(64, 36, Depth::Eight), other(64, 36, Depth::Eight);
  // The members are alpha, red, green and blue, so the two layers differ by a single level of
  // blue, 40 against 41. A digest that took in only the size of a layer would not tell them apart.
  layer.fill(PF_Pixel8{255, 200, 40, 40});
  other.fill(PF_Pixel8{255, 200, 40, 41});
  tarnu::hostkit::writePng(layer, at("layer.png"));
  tarnu::hostkit::writePng(other, at("other.png"));
  // Renders into a directory called name and reads the digest of frame 2, so args must always
  // include that frame. The names must differ between calls, or a later render would share the
  // directory of an earlier one.
  auto digestOf = [&](const std::string& name, const std::vector<std::string>& args) {
    const Result r =
        run(with({"render", "--quiet", "--out", at(name + "/f_%04d.png").string()}, args));
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
    return textOf(at(name + "/f_0002.png"), "tarnu-ink digest");
  };
  // The size is left out so that each case can give its own; the case with --input gives none.
  const std::vector<std::string> base = {"--set", "Grid Resolution=1", "--frames", "2"};
  const std::string sample = digestOf("base", with(base, {"--size", "64x36"}));
  ASSERT_FALSE(sample.empty());
  EXPECT_EQ(digestOf("longer", with(base, {"--size", "64x36", "--frames", "0-2"})), sample);
  // The same choice of the same setting, written by its label and in other letter case, must give
  // the same digest: what counts is the value and not its spelling.
  EXPECT_EQ(digestOf("spelt",
                     with(base, {"--size", "64x36", "--set", "grid resolution=128 WIDE (fast)"})),
            sample);
  // Each entry departs from the sample in one input. The frame rate belongs here as well, although
  // frame 2 keeps its number.
  const std::vector<std::pair<std::string, std::vector<std::string>>> changes = {
      {"setting", {"--size", "64x36", "--set", "Turbulence=61"}},
      {"preset", {"--size", "64x36", "--preset", "Neon Glow"}},
      {"size", {"--size", "64x40"}},
      {"depth", {"--size", "64x36", "--depth", "16"}},
      {"rate", {"--size", "64x36", "--fps", "29.97"}},
      {"texture", {"--size", "64x36", "--texture", at("layer.png").string()}},
      {"input", {"--input", at("layer.png").string()}},
  };
  // Maps each digest to the case that gave it, starting with the sample, so every new digest is
  // compared with all earlier ones and not just with the sample.
  std::map<std::string, std::string> seen = {{sample, "base"}};
  for (const auto& [name, args] : changes) {
    const std::string digest = digestOf(name, with(base, args));
    // The text after << is evaluated only when the check fails, and then the digest is in the map;
    // seen[digest] therefore adds no entry in a passing run.
    EXPECT_FALSE(seen.count(digest)) << name << " gives the digest of " << seen[digest];
    seen[digest] = name;
  }
  // The loop above only shows that giving a texture or an input matters. These two checks use the
  // same options with another layer of equal size.
  EXPECT_NE(
      digestOf("otherTexture",
               with(base, {"--size", "64x36", "--texture", at("other.png").string()})),
      digestOf("texture2", with(base, {"--size", "64x36", "--texture", at("layer.png").string()})));
  EXPECT_NE(digestOf("otherInput", with(base, {"--input", at("other.png").string()})),
            digestOf("input2", with(base, {"--input", at("layer.png").string()})));
}

TEST_F(FarmCli, VerifyPassesAWholeSequenceByDirectoryOrPattern) {
  renderWhole("seq");
  const Result byDir = verify("seq");
  EXPECT_EQ(byDir.exitCode, 0) << byDir.out << byDir.err;
  EXPECT_NE(byDir.out.find("verified 10 frames 0-9"), std::string::npos) << byDir.out;
  // The same frames are given as a pattern instead of a directory, and --quiet from kTen must
  // silence the report of a passing run.
  const Result byPattern =
      run(with({"verify", at("seq/f_%04d.png").string(), "--chunks", "3"}, kTen));
  EXPECT_EQ(byPattern.exitCode, 0) << byPattern.out << byPattern.err;
  EXPECT_EQ(byPattern.out, "");  // --quiet
}

TEST_F(FarmCli, VerifyFailsNamingEachDamagedFrame) {
  renderWhole("good");
  // Frame 4 with one setting changed: its number and size are right, so only the digest can give
  // it away when it is put into the good sequence.
  const Result other = run(with({"render", "--frames", "4", "--set", "Turbulence=61", "--out",
                                 at("other/f_%04d.png").string()},
                                kSmall));
  ASSERT_EQ(other.exitCode, 0) << other.err;
  World blank(64, 36, Depth::Eight);
  tarnu::hostkit::writePng(blank, at("blank.png"));

  // A damage gets a fresh copy of the good sequence and spoils exactly one frame in it; the check
  // for a single report line below depends on that.
  struct Damage {
    std::string name;
    std::function<void(const fs::path& dir)> apply;
    std::string line;  // the report line that names the frame
  };
  const std::vector<Damage> damages = {
      {"missing", [](const fs::path& d) { fs::remove(d / "f_0003.png"); }, "frame 3: missing"},
      {"truncated",
       [&](const fs::path& d) {
         // The bytes are read before the stream opens, because opening with trunc empties the
         // file. A PNG ends with a 12-byte IEND chunk, so cutting 30 bytes also takes 18 from the
         // chunk before it.
         const std::string bytes = slurp(d / "f_0006.png");
         std::ofstream(d / "f_0006.png", std::ios::binary | std::ios::trunc)
             << bytes.substr(0, bytes.size() - 30);
       },
       "frame 6: unreadable"},
      {"other settings",
       [&](const fs::path& d) {
         fs::copy_file(at("other/f_0004.png"), d / "f_0004.png",
                       fs::copy_options::overwrite_existing);
       },
       "frame 4: foreign: rendered with other settings"},
      {"another frame's file",
       [](const fs::path& d) {
         // The file is intact and has the right digest; only the frame number stored in it, 1
         // instead of 2, shows that it is in the wrong place.
         fs::copy_file(d / "f_0001.png", d / "f_0002.png", fs::copy_options::overwrite_existing);
       },
       "frame 2: foreign: holds frame 1"},
      {"a header claiming more pixels than any frame",
       [](const fs::path& d) { writePngClaiming(d / "f_0005.png", 20000, 20000); },
       "frame 5: foreign: 20000x20000, expected "},
      {"a directory in its place",
       [](const fs::path& d) {
         // The file has to go first, as a directory cannot be created under a name that is in use.
         fs::remove(d / "f_0008.png");
         fs::create_directory(d / "f_0008.png");
       },
       "frame 8: a directory, not a frame file (\"" + at("check/f_0008.png").string() + "\","},
      {"no provenance",
       [&](const fs::path& d) {
         fs::copy_file(at("blank.png"), d / "f_0009.png", fs::copy_options::overwrite_existing);
       },
       "frame 9: foreign: no tarnu-ink provenance"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Removing the directory undoes the previous damage, including the directory left as
    // f_0008.png. The copy also needs it, since by default it reports an error for files that
    // already exist.
    fs::remove_all(at("check"));
    fs::copy(at("good"), at("check"));
    damage.apply(at("check"));
    const Result r = run(with({"verify", at("check/f_%04d.png").string(), "--chunks", "3",
                               "--video", at("check.mp4").string()},
                              kTen));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find(damage.line), std::string::npos) << r.out;
    // One line of output means that the damaged frame was named once and no good frame was
    // mentioned, and that --quiet does not hide failures.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_NE(r.err.find("1 of 10 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("re-run chunk"), std::string::npos) << r.err;
    // The run asked for a video, so its absence shows that encoding waits for the checks to pass.
    EXPECT_FALSE(fs::exists(at("check.mp4")));
  }
}

TEST_F(FarmCli, VerifyNamesTheChunkOfEveryMissingRun) {
  renderWhole("seq");
  // Leaves gaps at 3-6 and at 9. The first gap crosses the border between chunks 1 and 2, so it
  // must be reported in two parts, 3-5 and 6, each with its own chunk.
  for (int f : {3, 4, 5, 6, 9}) fs::remove(at("seq/f_000" + std::to_string(f) + ".png"));
  const Result r = run(with({"verify", at("seq/f_%04d.png").string(), "--chunks", "3"}, kTen));
  EXPECT_EQ(r.exitCode, 1);
  // Chunks of 0-9 in three: 0-2, 3-5, 6-9.
  EXPECT_NE(
      r.out.find("frames 3-5: missing (\"" + at("seq/f_%04d.png").string() + "\", chunk 1 of 3)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("frame 6: missing (\"" + at("seq/f_0006.png").string() + "\", chunk 2 of 3)"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("frame 9: missing"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("5 of 10 frames"), std::string::npos) << r.err;
  // Chunk 2 has two gaps, frame 6 and frame 9, but is listed once, so the list can be used as it
  // stands.
  EXPECT_NE(r.err.find("re-run chunks 1,2"), std::string::npos) << r.err;
}

TEST_F(FarmCli, VerifyEncodesTheVideoOnlyAfterEveryFramePasses) {
  renderWhole("seq");
  const Result r =
      run(with({"verify", at("seq").string(), "--video", at("seq.mp4").string()}, kTen));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // file_size throws when the file does not exist, which also fails the test, so no separate check
  // for existence is needed.
  EXPECT_GT(fs::file_size(at("seq.mp4")), 0u);
}

TEST_F(FarmCli, SlurmScriptsRunAsArrayTasksGiveTheWholeRenderAndPassVerify) {
  renderWhole("whole");
  // Names a shell would split or expand, to prove every value reaches the tasks as given.
  const std::string frames = "fr ames 'q' $HOME";
  // The extra --set has a space in its name. The frames are later compared byte for byte with a
  // render that lacks it, so the value must be one that changes nothing.
  const Result r =
      run(with(with({"farm", "slurm", "--dry-run", "--chunks", "4", "--max-running", "2",
                     "--cpus-per-task", "1", "--partition", "render", "--time", "0:30:00", "--out",
                     at(frames + "/f_%04d.png").string(), "--farm-dir", at("farm").string(),
                     "--video", at("v.mp4").string()},
                    kTen),
               {"--set", "Master Opacity=100"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path renderScript = at("farm/render.sbatch"), verifyScript = at("farm/verify.sbatch");
  ASSERT_TRUE(fs::exists(renderScript)) << r.out;
  // Checked separately because the tasks below are started through bash, which does not need the
  // execute permission.
  EXPECT_NE(fs::status(renderScript).permissions() & fs::perms::owner_exec, fs::perms::none);
  const std::string script = slurp(renderScript);
  // Four chunks become tasks 0 to 3, and the part after the percent sign is the limit from
  // --max-running 2. The line break in the search text makes sure nothing follows.
  EXPECT_NE(script.find("#SBATCH --array=0-3%2\n"), std::string::npos) << script;
  EXPECT_NE(script.find("#SBATCH --partition=render\n"), std::string::npos) << script;
  EXPECT_NE(script.find("#SBATCH --time=0:30:00\n"), std::string::npos) << script;
  EXPECT_NE(script.find("#SBATCH --output=" + at("farm/render_%A_%a.log").string() + "\n"),
            std::string::npos)
      << script;
  EXPECT_NE(slurp(verifyScript).find("--video"), std::string::npos);
  EXPECT_NE(r.out.find("not submitted"), std::string::npos) << r.out;

  for (int task = 0; task < 4; ++task) {
    // The tasks run one after another because each start empties the same stdout.txt and
    // stderr.txt; wait must read them before the next task begins.
    const Result t = wait(startProgram("/bin/bash", {renderScript.string()},
                                       {"SLURM_ARRAY_TASK_ID=" + std::to_string(task)}));
    ASSERT_EQ(t.exitCode, 0) << "task " << task << ": " << t.err;
  }
  // Had a shell split or expanded the directory name, the frames would have landed elsewhere and
  // the name lists would differ.
  expectSameFiles("whole", frames);
  const Result v = wait(startProgram("/bin/bash", {verifyScript.string()}));
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_TRUE(fs::exists(at("v.mp4")));
  // Outside an array the script refuses to guess its chunk.
  const Result alone =
      wait(startProgram("/bin/bash", {renderScript.string()}, {}, {"SLURM_ARRAY_TASK_ID"}));
  // The variable is removed and not merely left unset by the test, as the tests themselves may be
  // running inside a Slurm array task.
  EXPECT_NE(alone.exitCode, 0);
  EXPECT_NE(alone.err.find("sbatch array task"), std::string::npos) << alone.err;
}

TEST_F(FarmCli, SlurmScriptsCarryTheCacheOptionOnlyAsTheUserGaveIt) {
  struct Case {
    std::vector<std::string> given;
    std::string inScript;  // empty: no --cache-mb at all
  };
  // A given 0 must be written out, since it switches the cache off and so differs from not giving
  // the option. The blanks around the expected text keep 64 from matching a longer number such as
  // 640.
  for (const Case& c : std::vector<Case>{{{}, ""},
                                         {{"--cache-mb", "64"}, " --cache-mb 64 "},
                                         {{"--cache-mb", "0"}, " --cache-mb 0 "}}) {
    SCOPED_TRACE(c.inScript);
    const Result r = run(with(with({"farm", "slurm", "--dry-run", "--chunks", "2", "--out",
                                    at("o/f_%04d.png").string(), "--farm-dir", at("farm").string()},
                                   kTen),
                              c.given));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string script : {"farm/render.sbatch", "farm/verify.sbatch"}) {
      const std::string text = slurp(at(script));
      if (c.inScript.empty())
        EXPECT_EQ(text.find("--cache-mb"), std::string::npos) << text;
      else
        EXPECT_NE(text.find(c.inScript), std::string::npos) << text;
    }
  }
}

TEST_F(FarmCli, AChunkOfTheWrittenScriptSimulatesItsOwnStepsAndOneWarmUpOnly) {
  // The steps of frame f alone, simulated from step 0: the one-frame chunk f/10.
  const auto coldSteps = [&](int f) {
    // With ten frames in ten chunks, chunk f holds frame f alone. startProgram is used directly
    // because start cannot remove a variable, and a cache size set in the surrounding environment
    // could change the count.
    const Result r = wait(startProgram(TARNU_INK_EXE,
                                       with({"render", "--out", at("alone/f_%04d.png").string(),
                                             "--chunk", std::to_string(f) + "/10"},
                                            kTenSettings),
                                       {}, {"TARNU_INK_CACHE_MB"}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return stepsOf(r.out);
  };
  long long everyFrameCold = 0;  // frames 5..9, each from step 0
  for (int f = 5; f <= 9; ++f) everyFrameCold += coldSteps(f);
  const long long lastFrame = coldSteps(9);
  // A missing summary line gives -1 and would otherwise slip through as a number. The next check
  // makes sure the two expected totals differ: at one step per frame they would be 9 and 5+6+7+8+9
  // = 35.
  ASSERT_GT(coldSteps(5), 0);
  ASSERT_LT(lastFrame, everyFrameCold);

  struct Case {
    std::vector<std::string> given;
    long long steps;
  };
  // Chunk 1 of 2 holds frames 5..9: the warm-up to frame 5, then each frame's own steps, in all
  // the steps of frame 9; with the cache off every frame starts again from step 0.
  for (const Case& c : std::vector<Case>{{{}, lastFrame}, {{"--cache-mb", "0"}, everyFrameCold}}) {
    SCOPED_TRACE(c.given.empty() ? "cache not given" : "--cache-mb 0");
    // Clears the frames of the previous case, so the count of 5 below can only come from this
    // task.
    fs::remove_all(at("o"));
    const Result r =
        run(with(with({"farm", "slurm", "--dry-run", "--chunks", "2", "--cpus-per-task", "1",
                       "--out", at("o/f_%04d.png").string(), "--farm-dir", at("farm").string()},
                      kTen),
                 c.given));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Task 1 runs the second chunk. TARNU_INK_CACHE_MB is removed so that the cache depends only
    // on what the script carries.
    const Result task = wait(startProgram("/bin/bash", {at("farm/render.sbatch").string()},
                                          {"SLURM_ARRAY_TASK_ID=1"}, {"TARNU_INK_CACHE_MB"}));
    ASSERT_EQ(task.exitCode, 0) << task.err;
    EXPECT_EQ(filesIn("o").size(), 5u);
    EXPECT_EQ(stepsOf(task.out), c.steps) << task.out;
  }
}

TEST_F(FarmCli, FarmOptionsThatCannotBeMetAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::string farm = at("farm").string();
  for (const Case& c : std::vector<Case>{
           {{"--chunks", "0"}, 2, "--chunks 0 is out of range"},
           {{"--chunks", "1001"}, 2, "out of range: 1 to 1000"},
           {{"--chunks", "4", "--max-running", "5"},
            2,
            "--max-running 5 is out of range: 0 (no limit) to the number of chunks (4)"},
           {{"--chunks", "4", "--max-running", "-1"},
            2,
            "--max-running -1 is out of range: 0 (no limit) to the number of chunks (4)"},
           {{"--chunks", "4", "--partition", "a b"}, 2, "not a Slurm partition"},
           {{"--chunks", "4", "--time", "1;reboot"}, 2, "not a Slurm time limit"},
           {{"--chunks", "4", "--chunk", "1/4"}, 2, "not expected: 1/4 --chunk"},
           {{"--chunks", "4", "--set", "Turbulence=x"}, 2, "is not a number"},
           {{"--chunks", "4", "--farm-dir", at("far m").string()}, 2, "may hold only"},
       }) {
    // The usual farm directory comes before the case's own options, so the case with a blank in
    // the path can follow it with another --farm-dir.
    const Result r =
        run(with(with({"farm", "slurm", "--dry-run", "--out", at("o/f_%04d.png").string()}, kTen),
                 with({"--farm-dir", farm}, c.args)));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Must stay ahead of the next run, which does write this script; here it shows that none of the
  // refused calls left one behind.
  EXPECT_FALSE(fs::exists(at("farm/render.sbatch")));
  // --max-running 0, as its message says, leaves the chunks at once to the cluster.
  const Result unlimited =
      run(with(with({"farm", "slurm", "--dry-run", "--chunks", "4", "--max-running", "0", "--out",
                     at("o/f_%04d.png").string(), "--farm-dir", farm},
                    kTen),
               {}));
  EXPECT_EQ(unlimited.exitCode, 0) << unlimited.err;
  // The line break directly after 0-3 shows that no limit was added.
  EXPECT_NE(slurp(at("farm/render.sbatch")).find("#SBATCH --array=0-3\n"), std::string::npos);
  // Without sbatch there is nothing to submit to.
  const Result r = run(with({"farm", "slurm", "--chunks", "2", "--out", at("o/f_%04d.png").string(),
                             "--farm-dir", farm},
                            kTen),
                       {"PATH=/nonexistent"});
  // The program is started by its path without a search, so the replaced PATH affects only its
  // look-up of sbatch. The options are valid, hence exit code 1 and not 2.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("sbatch is not on PATH"), std::string::npos) << r.err;
}

}  // namespace

// What tarnu-ink leaves under an output's name: a video only when it plays every frame, frames
// of one render only, files on the disk before they take their names, and renders resumed to
// the same bits.

#include <map>
#include <set>

#include "tests/app/CliFixture.h"

namespace {

using namespace cli_test;

const std::vector<std::string> kFour = with({"--frames", "0-3"}, kSmall);

bool ffmpegInstalled() {
  return system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

class OutputSafety : public TarnuInkCli {
 protected:
  // A program called ffmpeg in bin/ that runs body (sh); the PATH entry that puts it first.
  std::string fakeFfmpeg(const std::string& body) {
    fs::create_directories(at("bin"));
    std::ofstream(at("bin/ffmpeg")) << "#!/bin/bash\nlast=${@: -1}\n" << body << "\n";
    fs::permissions(at("bin/ffmpeg"), fs::perms::owner_all);
    return "PATH=" + at("bin").string() + ":/usr/bin:/bin";
  }

  // The pid of a process that has exited and been reaped.
  pid_t finishedPid() {
    const pid_t pid = startProgram("/bin/true", {});
    wait(pid);
    return pid;
  }
};

// A video counts as written only when ffprobe reads every frame back from it: ffmpeg's exit
// status alone let a file of random bytes, or of one frame in four, take the name.
TEST_F(OutputSafety, AVideoFfmpegDidNotReallyWriteFailsAndLeavesTheOldFileAlone) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    std::string name;
    std::string ffmpeg;  // the fake's body
    std::string reason;  // what the one line says after the file's name
  };
  const std::vector<Case> cases = {
      {"random bytes", "head -c 100 /dev/urandom > \"$last\"; cat > /dev/null",
       "ffmpeg did not make a whole video of \"VIDEO\": ffprobe cannot read the result"},
      {"no file", "cat > /dev/null",
       "ffmpeg did not make a whole video of \"VIDEO\": ffmpeg left no file"},
      {"one frame of four",
       "set -- \"${@:1:$#-1}\"; /usr/bin/ffmpeg \"$@\" -frames:v 1 \"$last\"; rc=$?; "
       "cat > /dev/null; exit $rc",
       "ffmpeg did not make a whole video of \"VIDEO\": the result holds 1 frames of the 4 "
       "written"},
      // Its last words reach the message whether it failed before or after the last frame.
      {"a failure", "cat > /dev/null; echo 'Conversion failed!' >&2; exit 1",
       "ffmpeg could not write \"VIDEO\": Conversion failed!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("bin"));
    fs::remove_all(at("v"));
    fs::create_directories(at("v"));
    std::ofstream(at("v/old.mp4")) << "the video of yesterday";
    const std::string path = fakeFfmpeg(c.ffmpeg);
    const Result r = run(with({"render", "--video", at("v/old.mp4").string()}, kFour), {path});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string reason =
        std::regex_replace(c.reason, std::regex("VIDEO"), at("v/old.mp4").string());
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(slurp(at("v/old.mp4")), "the video of yesterday");
    EXPECT_EQ(filesIn("v"), std::vector<std::string>{"old.mp4"});
  }
  // verify --video encodes through the same writer.
  ASSERT_EQ(run(with({"render", "--out", at("f/f_%04d.png").string()}, kFour)).exitCode, 0);
  const Result r =
      run(with({"verify", at("f").string(), "--video", at("v/new.mp4").string()}, kFour),
          {fakeFfmpeg("head -c 100 /dev/urandom > \"$last\"; cat > /dev/null")});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("ffprobe cannot read the result"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(at("v/new.mp4")));
}

// A real full disk: a 16 KiB tmpfs mounted in a mount namespace of the render's own, so nothing
// outside it sees the mount and it goes when the render ends.
TEST_F(OutputSafety, AVideoOntoAFullDiskFailsNamingTheFullDiskAndLeavesNothing) {
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  fs::create_directories(at("small"));
  const std::string mount =
      "mount -t tmpfs -o size=16k tarnu-ink-test " + at("small").string() + " || exit 99; ";
  std::string unshareFlags;
  for (const std::string flags : {"-m", "-Urm"}) {
    if (wait(startProgram("/usr/bin/unshare", {flags, "/bin/sh", "-c", mount})).exitCode == 0) {
      unshareFlags = flags;
      break;
    }
  }
  if (unshareFlags.empty())
    GTEST_SKIP() << "cannot mount a small tmpfs in a mount namespace here (needs CAP_SYS_ADMIN "
                    "or unprivileged user namespaces)";
  // The render, then a listing of what it left in the tmpfs, before the namespace goes.
  const std::string script = mount + "\"$0\" \"$@\"; rc=$?; ls -A " + at("small").string() + " > " +
                             at("left.txt").string() + "; exit $rc";
  const Result r = wait(startProgram(
      "/usr/bin/unshare",
      with({unshareFlags, "/bin/sh", "-c", script, TARNU_INK_EXE, "render", "--size", "320x180",
            "--frames", "0-59", "--quiet", "--video", at("small/v.mp4").string()},
           {})));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(at("small/v.mp4").string()), std::string::npos) << r.err;
  EXPECT_EQ(slurp(at("left.txt")), "");
}

// Two renders of the same frames into one pattern: the second stops at once, naming the first;
// a render of other frames (a farm's other chunk) goes ahead beside it.
TEST_F(OutputSafety, ASecondRenderOfTheSameFramesIntoOnePatternStopsNamingTheFirst) {
  const std::string pattern = at("o/f_%04d.png").string();
  const pid_t first =
      start(with({"render", "--frames", "0-20000", "--jobs", "1", "--out", pattern}, kSmall));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (filesIn("o").size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(filesIn("o").size(), 3u);

  const Result second = run(with(
      {"render", "--frames", "19990-20005", "--set", "Turbulence=61", "--out", pattern}, kSmall));
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(
      second.err.find("--out \"" + pattern + "\" is being written by another render (process " +
                      std::to_string(first) + " holds it)"),
      std::string::npos)
      << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
  EXPECT_FALSE(fs::exists(at("o/f_20005.png")));

  const Result other =
      run(with({"render", "--frames", "20001-20002", "--jobs", "1", "--out", pattern}, kSmall));
  EXPECT_EQ(other.exitCode, 0) << other.err;
  EXPECT_TRUE(fs::exists(at("o/f_20002.png")));

  kill(first, SIGINT);
  EXPECT_EQ(wait(first).exitCode, 130);
  // The last holder took the lock file with it.
  for (const std::string& name : filesIn("o"))
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(f_\d{4,5}\.png)"))) << name;
}

// Every file tarnu-ink names (frames, video, project) was pushed to the disk under its
// temporary name first: strace shows an fsync of it before each rename.
TEST_F(OutputSafety, EveryFileIsFlushedToTheDiskBeforeItTakesItsName) {
  if (system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  if (!ffmpegInstalled()) GTEST_SKIP() << "ffmpeg is not installed";
  // -y prints the file behind each descriptor.
  const std::vector<std::string> trace = {
      "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o"};
  for (const std::vector<std::string>& command :
       {with({"render", "--out", at("o/f_%04d.png").string(), "--video", at("v.mp4").string(),
              "--jobs", "2"},
             kFour),
        std::vector<std::string>{"save", "--project", at("p.json").string()}}) {
    const Result r = wait(startProgram(
        "/usr/bin/strace", with(with(trace, {at("trace.txt").string(), TARNU_INK_EXE}), command)));
    if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos)
      GTEST_SKIP() << "strace cannot trace here: " << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::set<std::string> synced;
    int renamed = 0;
    std::map<std::string, std::string> unfinished;  // by thread: a call another thread cut short
    std::istringstream lines(slurp(at("trace.txt")));
    const std::regex cut(R"re(^(\d+) +(.*) <unfinished \.\.\.>$)re");
    const std::regex resumed(R"re(^(\d+) +<\.\.\. \w+ resumed>(.*)$)re");
    const std::regex sync(R"re(^\d+ +f(?:data)?sync\(\d+<([^>]+)>\) += 0)re");
    const std::regex rename(R"re(^\d+ +rename(?:at2?)?\((?:AT_FDCWD[^,]*, )?"([^"]+)")re");
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, cut)) {
        unfinished[m[1]] = m[2];
        continue;
      }
      if (std::regex_match(line, m, resumed)) line = m.str(1) + " " + unfinished[m[1]] + m.str(2);
      if (std::regex_search(line, m, sync)) {
        synced.insert(m[1]);
      } else if (std::regex_search(line, m, rename)) {
        EXPECT_TRUE(synced.count(m[1])) << m[1] << " was renamed without an fsync";
        ++renamed;
      }
    }
    // Four frames and the video, or the project.
    EXPECT_EQ(renamed, command[0] == "render" ? 5 : 1);
  }
}

TEST_F(OutputSafety, VerifyRefusesBytesAfterAPngsEndAndNamesLeftoverTemporaryFiles) {
  ASSERT_EQ(run(with({"render", "--out", at("f/f_%04d.png").string()}, kFour)).exitCode, 0);
  const pid_t gone = finishedPid();
  std::ofstream(at("f/f_0001.png.part-" + std::to_string(gone) + "-7")) << "half a frame";
  std::ofstream(at("f/f_0002.png.part-" + std::to_string(getpid()) + "-0")) << "being written";
  std::ofstream(at("f/unrelated.png.part-1-1")) << "not ours";

  Result r = run(with({"verify", at("f/f_%04d.png").string()}, kFour));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(
      r.out.find("temporary file \"" + at("f/f_0001.png.part-").string() + std::to_string(gone) +
                 "-7\": left by process " + std::to_string(gone) + ", which no longer runs here"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("temporary file \"" + at("f/f_0002.png.part-").string() +
                       std::to_string(getpid()) + "-0\": process " + std::to_string(getpid()) +
                       " is running here"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unrelated"), std::string::npos) << r.out;

  std::ofstream(at("f/f_0003.png"), std::ios::binary | std::ios::app) << std::string(100, 'x');
  r = run(with({"verify", at("f/f_%04d.png").string()}, kFour));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.out.find("frame 3: damaged: 100 bytes follow the end of the image (IEND)"),
            std::string::npos)
      << r.out;
}

// --resume keeps the frames that pass verify and renders the others, to the bits of a whole
// render.
TEST_F(OutputSafety, ResumeRendersOnlyTheFramesThatFailVerifyToTheBitsOfAWholeRender) {
  const std::vector<std::string> ten =
      with({"--frames", "0-9", "--preset", "Rising Smoke"}, kSmall);
  ASSERT_EQ(run(with({"render", "--out", at("whole/f_%04d.png").string()}, ten)).exitCode, 0);
  ASSERT_EQ(run(with({"render", "--frames", "5", "--out", at("other/f_%04d.png").string()}, kSmall))
                .exitCode,
            0);
  fs::copy(at("whole"), at("part"));
  fs::remove(at("part/f_0000.png"));
  fs::remove(at("part/f_0007.png"));
  const std::string bytes = slurp(at("part/f_0003.png"));
  std::ofstream(at("part/f_0003.png"), std::ios::binary | std::ios::trunc)
      << bytes.substr(0, bytes.size() / 2);
  std::ofstream(at("part/f_0004.png"), std::ios::binary | std::ios::app) << "junk";
  fs::copy_file(at("other/f_0005.png"), at("part/f_0005.png"),
                fs::copy_options::overwrite_existing);
  const auto untouched = fs::last_write_time(at("part/f_0009.png"));

  const std::vector<std::string> resume = {
      "render", "--resume", "--out", at("part/f_%04d.png").string(), "--jobs", "2"};
  Result r = run(with(resume, with({"--frames", "0-9", "--preset", "Rising Smoke", "--size",
                                    "64x36", "--set", "Grid Resolution=1"},
                                   {})));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("5 of 10 frames pass verification; rendering the other 5"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rendered 5 frames"), std::string::npos) << r.out;
  EXPECT_EQ(filesIn("part"), filesIn("whole"));
  for (const std::string& name : filesIn("whole"))
    EXPECT_EQ(slurp(at("part/" + name)), slurp(at("whole/" + name))) << name;
  EXPECT_EQ(fs::last_write_time(at("part/f_0009.png")), untouched);
  EXPECT_EQ(run(with({"verify", at("part").string()}, ten)).exitCode, 0);

  r = run(with(resume, ten));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = run(with(with(resume, {"--video", at("v.mp4").string()}), ten));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--resume renders only the frames still missing"), std::string::npos)
      << r.err;
}

TEST_F(OutputSafety, AResumeWithEveryFramePassingRendersNothingWhereItCannotWrite) {
  const std::vector<std::string> ten = {"--frames", "0-9",   "--size",
                                        "64x36",    "--set", "Grid Resolution=1"};
  ASSERT_EQ(run(with({"render", "--quiet", "--out", at("done/f_%04d.png").string()}, ten)).exitCode,
            0);
  const std::vector<std::string> before = filesIn("done");
  const auto writable = [&](bool yes) {
    fs::permissions(at("done"), fs::perms::owner_write,
                    yes ? fs::perm_options::add : fs::perm_options::remove);
  };
  // Root writes into any directory: as root the render runs as nobody, to whom it is read-only.
  std::vector<std::string> args =
      with({"render", "--resume", "--out", at("done/f_%04d.png").string()}, ten);
  std::string program = TARNU_INK_EXE;
  if (geteuid() == 0) {
    args = with({"--reuid=65534", "--regid=65534", "--clear-groups", program}, args);
    program = "/usr/bin/setpriv";
  }
  writable(false);
  const Result r = wait(startProgram(program, args));
  writable(true);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "all 10 frames pass verification: nothing to render\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesIn("done"), before);
  // A frame to render still needs a directory it can write to, and says so.
  fs::remove(at("done/f_0004.png"));
  writable(false);
  const Result missing = wait(startProgram(program, args));
  writable(true);
  EXPECT_EQ(missing.exitCode, 1) << missing.out;
  EXPECT_NE(missing.err.find("cannot write"), std::string::npos) << missing.err;
}

}  // namespace

#!/usr/bin/env bash
# Sets up a fresh Debian machine for Tarnu Ink and runs one stage:
#   test      the format check, the Windows build and its tests under Wine, then the release
#             build and every Linux test (both builds treat warnings as errors)
#   demo      the release build of tarnu-ink and its module alone, then the demo render; installs
#             only what those need
#   format    the format check alone
#   windows   the Windows build (TarnuInk.aex, cross-built with mingw-w64) and its tests under Wine
#   sanitize  one clang build with ASan (leaks too), UBSan and libFuzzer's coverage: every test,
#             then each fuzz program for SECONDS (60 unless told otherwise) on its seed corpus
#   tsan      a ThreadSanitizer build of the tests labelled `concurrency` (the simulation cache,
#             frames rendered at once, the block team, interleaved frei0r instances), then runs them
#   package   the Debian package, installed, used as a person would and purged
#             (tools/package-stage.sh)
# Every build compiles through ccache when it is installed (every stage but demo installs it; its
# cache is outside the clone, ~/.cache/ccache).
set -euo pipefail
cd "$(dirname "$0")/.."

stage=${1:-test}
case "$stage" in
  test | demo | format | windows | sanitize | tsan | package) ;;
  *)
    echo "usage: tools/bootstrap.sh [test|demo [render options]|format|windows|sanitize [SECONDS]|tsan|package]" >&2
    exit 2
    ;;
esac

# slurm-wlm and munge: the farm test runs a real single-node Slurm. frei0r-plugins-dev has
# frei0r.h for the frei0r filter; melt, ffmpeg and GStreamer (its frei0r elements are in
# plugins-bad; PNG and file elements in base and good) are the hosts its tests run. clang, its
# runtime libraries (libFuzzer, sanitizers), libomp and llvm (llvm-symbolizer for sanitizer
# reports): the sanitize preset. clang-format: tools/format-check.sh. ccache: every build.
# mingw-w64 (with zlib built for it) and wine64: the Windows build and its tests; icoutils
# (wrestool) to look at the .aex's resources by hand.
# libdeflate-dev: the PNG writer deflates with it on Linux (mingw has no build of it here, so the
# Windows build writes through zlib).
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
          libdeflate-dev libcairo2-dev nlohmann-json3-dev libcli11-dev libspng-dev ffmpeg fonts-dejavu-core
          slurm-wlm munge frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good gstreamer1.0-plugins-bad clang libclang-rt-dev libomp-dev llvm
          clang-format ccache g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libz-mingw-w64-dev wine64 icoutils)
# The demo builds tarnu-ink and its module alone (no tests, benchmarks or frei0r filter) and
# renders through ffmpeg: a compiler, CMake, Cairo, libpng, zlib, libdeflate, CLI11 and
# nlohmann-json.
demo_packages=(cmake g++ make pkg-config libpng-dev zlib1g-dev libdeflate-dev libcairo2-dev
               nlohmann-json3-dev libcli11-dev ffmpeg)
[[ $stage != demo ]] || packages=("${demo_packages[@]}")
# part NAME COMMAND...: runs one timed part of a stage; .ci/run lists the times it is given in
# TARNU_STAGE_TIMES.
part() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name done in $((SECONDS - start)) s"
  [[ -z ${TARNU_STAGE_TIMES:-} ]] || printf '%-22s %5d s\n' "$name" $((SECONDS - start)) \
    >>"$TARNU_STAGE_TIMES"
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
install_missing() {
  echo "Installing: ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
((${#missing[@]} == 0)) || part "install ($stage)" install_missing

jobs=$(nproc)
windows_build() {
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
}
linux_build() {
  cmake --preset release
  cmake --build --preset release -j "$jobs"
  ctest --preset release -j "$jobs"
}
tsan_build() {
  cmake --preset tsan
  cmake --build --preset tsan --target concurrency_tests -j "$jobs"
  ctest --preset tsan -j "$jobs"
}
sanitize_build() {
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}
case "$stage" in
  format)
    part format tools/format-check.sh
    ;;
  windows)
    part windows windows_build
    ;;
  test)
    part format tools/format-check.sh
    # The Windows build first: its suite runs under Wine, and the Linux suite checks its files.
    part windows windows_build
    part linux linux_build
    ;;
  tsan)
    part tsan tsan_build
    ;;
  package)
    part package tools/package-stage.sh
    ;;
  sanitize)
    part sanitize sanitize_build
    part fuzz fuzz/run.sh "${2:-60}"
    ;;
  demo)
    # The program and its module only; the tests, benchmarks and frei0r filter wait for `test`,
    # whose `cmake --preset release` turns them on again in the same build tree.
    cmake --preset release -DTARNU_BUILD_TESTS=OFF -DTARNU_BUILD_BENCH=OFF -DTARNU_BUILD_FREI0R=OFF
    cmake --build --preset release --target tarnu-ink -j "$jobs"
    program=build/release/app/tarnu-ink
    mkdir -p out/demo
    video=()
    command -v ffmpeg >/dev/null && video=(--video out/demo.mp4)
    "$program" render --frames 0-89 --size 960x540 --preset "Source Colors" \
      --jobs "$jobs" --out out/demo/frame_%04d.png "${video[@]}" "${@:2}"
    echo "tarnu-ink is $PWD/$program (\`$program --help\`); install it with"
    echo "  cmake --install build/release --component tarnu-ink --prefix ~/.local"
    ;;
esac

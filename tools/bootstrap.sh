#!/usr/bin/env bash
# Sets up a fresh Debian machine for Tarnu Ink and runs one stage:
#   test      the format check, then the Windows module and the release build (warnings are
#             errors) and every test
#   demo      the release build of tarnu-ink and its module, then the demo render
#   format    the format check alone
#   sanitize  one clang build with ASan (leaks too), UBSan and libFuzzer's coverage: every test,
#             then each fuzz program for SECONDS (60 unless told otherwise) on its seed corpus
# Every build compiles through ccache (its cache is outside the clone, ~/.cache/ccache).
set -euo pipefail
cd "$(dirname "$0")/.."

stage=${1:-test}
case "$stage" in
  test | demo | format | sanitize) ;;
  *)
    echo "usage: tools/bootstrap.sh [test|demo [render options]|format|sanitize [SECONDS]]" >&2
    exit 2
    ;;
esac

# slurm-wlm and munge: the farm test runs a real single-node Slurm. frei0r-plugins-dev has
# frei0r.h for the frei0r filter; melt, ffmpeg and GStreamer (its frei0r elements are in
# plugins-bad; PNG and file elements in base and good) are the hosts its tests run. clang, its
# runtime libraries (libFuzzer, sanitizers), libomp and llvm (llvm-symbolizer for sanitizer
# reports): the sanitize preset. clang-format: tools/format-check.sh. ccache: every build.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
          libcairo2-dev nlohmann-json3-dev libcli11-dev libspng-dev ffmpeg fonts-dejavu-core
          slurm-wlm munge frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good gstreamer1.0-plugins-bad clang libclang-rt-dev libomp-dev llvm
          clang-format ccache g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
case "$stage" in
  format)
    tools/format-check.sh
    ;;
  test)
    tools/format-check.sh
    # The Windows module first: the Linux suite checks its file and runs it under Wine.
    cmake --preset windows
    cmake --build --preset windows -j "$jobs"
    cmake --preset release
    cmake --build --preset release -j "$jobs"
    ctest --preset release -j "$jobs"
    ;;
  sanitize)
    cmake --preset sanitize
    cmake --build --preset sanitize -j "$jobs"
    ctest --preset sanitize -j "$jobs"
    fuzz/run.sh "${2:-60}"
    ;;
  demo)
    cmake --preset release
    # The program and its module only; the tests and benchmarks wait for `test`.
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

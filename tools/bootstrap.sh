#!/usr/bin/env bash
# Sets up a fresh Debian machine for Tarnu Ink, builds the release preset, then either runs
# every test (`test`) or renders the demo (`demo`). `asan` and `ubsan` build and run every test
# under that sanitizer instead; `fuzz [SECONDS]` builds the fuzz programs and runs each on its
# seed corpus (60 s each unless told otherwise). `ci` checks the sources' format and builds the
# whole tree with warnings as errors (the ci preset); the release suite runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# slurm-wlm and munge: the farm test runs a real single-node Slurm. frei0r-plugins-dev has
# frei0r.h for the frei0r filter; melt, ffmpeg and GStreamer (its frei0r elements are in
# plugins-bad; PNG and file elements in base and good) are the hosts its tests run. clang, its
# runtime libraries (libFuzzer, sanitizers), libomp and llvm (llvm-symbolizer for sanitizer
# reports): the fuzz preset. clang-format: tools/format-check.sh.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
          libcairo2-dev nlohmann-json3-dev libcli11-dev libspng-dev ffmpeg fonts-dejavu-core
          slurm-wlm munge frei0r-plugins-dev melt gstreamer1.0-tools gstreamer1.0-plugins-base
          gstreamer1.0-plugins-good gstreamer1.0-plugins-bad clang libclang-rt-dev libomp-dev llvm
          clang-format)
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
case "${1:-test}" in
  asan | ubsan)
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
    exit
    ;;
  ci)
    tools/format-check.sh
    cmake --preset ci
    cmake --build --preset ci -j "$jobs"
    exit
    ;;
  fuzz)
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$jobs"
    fuzz/run.sh "${2:-60}"
    exit
    ;;
esac

cmake --preset release

case "${1:-test}" in
  test)
    cmake --build --preset release -j "$jobs"
    ctest --preset release -j "$jobs"
    ;;
  demo)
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
  *)
    echo "usage: tools/bootstrap.sh [test|ci|asan|ubsan|fuzz [SECONDS]|demo [render options]]" >&2
    exit 2
    ;;
esac

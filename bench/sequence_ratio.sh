#!/usr/bin/env bash
# Whole sequences rendered by two builds in one run, the baseline's (A) and this one's (B), in
# turn A B A B ..., so that both meet the same machine: tarnu-ink at 1280x720 and 1920x1080, 8 and
# 16 bits, and melt through the frei0r filter. For each case it prints the median wall and CPU
# seconds of each build, the cores busy (CPU time over wall time), the cores wanted (see
# bench/sampled_run.py), the ratios A/B of wall and CPU time (above 1: B is faster), and whether
# the two builds' frames decode to the same pixels (a digest of the whole decoded sequence). Whole
# processes are timed, from outside.
#
#   bench/sequence_ratio.sh [-n ROUNDS] [--frames N] [--cases LIST] OLD_BUILD [NEW_BUILD]
#   bench/sequence_ratio.sh [-n ROUNDS] --baseline REV [NEW_BUILD]
#
# A build is a release build folder (build/release); NEW_BUILD defaults to this tree's.
# --baseline exports REV (a commit, for example main) with git archive into a scratch folder and
# builds its tarnu-ink, module and filter there first. --frames sets the 720p sequences' length
# (300; the 1080p ones are a third as long, melt's three times as long: melt's own start-up, half
# a second on one core, would otherwise weigh on its cores busy). --cases picks some of: 720p8
# 720p16 1080p8 1080p16 melt.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
rounds=3
frames=300
cases="720p8 720p16 1080p8 1080p16 melt"
baseline=""
while (($#)); do
  case $1 in
    -n) rounds=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
    *) break ;;
  esac
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnu-sequence-ratio.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if [[ -n $baseline ]]; then
  old="$scratch/baseline/build"
  mkdir -p "$scratch/baseline/src"
  git -C "$here" archive "$baseline" | tar -x -C "$scratch/baseline/src"
  echo "building $baseline's tarnu-ink, module and filter ..." >&2
  cmake -S "$scratch/baseline/src" -B "$old" -DCMAKE_BUILD_TYPE=Release >"$scratch/baseline.log" 2>&1
  cmake --build "$old" -j2 --target tarnu-ink TarnuInk tarnu_ink_frei0r >>"$scratch/baseline.log" 2>&1 ||
    { tail -20 "$scratch/baseline.log" >&2; exit 1; }
  new=${1:-$here/build/release}
else
  (($# >= 1)) || { sed -n '2,18p' "$0" >&2; exit 2; }
  old=$1
  new=${2:-$here/build/release}
fi

# The programs of a build folder.
exe() { echo "$1/app/tarnu-ink"; }
module() { echo "$1/host/TarnuInk.so"; }
filterDir() { dirname "$(find "$1/app" -name tarnu_ink.so -print -quit)"; }
for b in "$old" "$new"; do
  [[ -x $(exe "$b") && -f $(module "$b") && -n $(filterDir "$b") ]] ||
    { echo "no tarnu-ink, module and frei0r filter built in $b" >&2; exit 2; }
done

# melt's input: a white box with transparent surroundings, and a 720p profile.
ffmpeg -v error -nostdin -f lavfi -i "color=c=black@0.0:s=1280x720,format=rgba,drawbox=x=320:y=180:w=640:h=360:color=white@1.0:t=fill" \
  -frames:v 1 "$scratch/layer.png"
printf '%s\n' description=bench frame_rate_num=30 frame_rate_den=1 width=1280 height=720 \
  progressive=1 sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=16 \
  display_aspect_den=9 colorspace=709 >"$scratch/profile"

# cmdline BUILD CASE: the command line of one case for one build.
cmdline() {
  local b=$1 size depth n
  case $2 in
    720p8) size=1280x720 depth=8 n=$frames ;;
    720p16) size=1280x720 depth=16 n=$frames ;;
    1080p8) size=1920x1080 depth=8 n=$((frames / 3)) ;;
    1080p16) size=1920x1080 depth=16 n=$((frames / 3)) ;;
    melt)
      echo env FREI0R_PATH="$(filterDir "$b")" melt -quiet -profile "$scratch/profile" \
        "$scratch/layer.png" out=$((3 * frames - 1)) -attach frei0r.tarnu_ink \
        -consumer null real_time=-2 terminate_on_pause=1
      return ;;
    *) echo "unknown case $2" >&2; exit 2 ;;
  esac
  echo "$(exe "$b")" render --quiet --module "$(module "$b")" --size $size --depth $depth \
    --frames 0-$((n - 1)) --out "$scratch/out/f_%04d.png"
}

# run BUILD CASE: one timed run; prints "wall cpu wanted" (bench/sampled_run.py).
run() {
  rm -rf "$scratch/out"
  mkdir -p "$scratch/out"
  # shellcheck disable=SC2046
  python3 "$here/bench/sampled_run.py" $(cmdline "$1" "$2")
}

# The decoded pixels of the frames the last run wrote: the two builds must agree, whatever the
# files' encoding (melt writes none).
pixels() {
  if [[ -e $scratch/out/f_0000.png ]]; then
    ffmpeg -v error -nostdin -i "$scratch/out/f_%04d.png" -f rawvideo -pix_fmt rgba64le - |
      sha256sum | cut -c1-16
  else
    echo -
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "A: $old"
echo "B: $new"
echo "$rounds rounds, A and B in turn; medians. wall and cpu in seconds; busy = cpu / wall, the"
echo "cores the run got; wanted = the cores it kept busy or waiting (bench/sampled_run.py); A/B:"
echo "the median of each pair's ratio of wall and of CPU time (above 1: B is faster). On a busy"
echo "machine the CPU ratio is the steadier one."
printf '%-8s %7s %7s %5s %6s %7s %7s %5s %6s %6s %6s %s\n' case A-wall A-cpu busy wanted B-wall B-cpu \
  busy wanted wall cpu pixels
for c in $cases; do
  : >"$scratch/a" && : >"$scratch/b"
  for ((r = 0; r < rounds; ++r)); do
    run "$old" "$c" >>"$scratch/a"
    a=$(pixels)
    run "$new" "$c" >>"$scratch/b"
    b=$(pixels)
  done
  same=$([[ $a == "$b" ]] && echo "A=B $a" || echo "DIFFER $a $b")
  col() { cut -d' ' -f"$2" "$scratch/$1" | median; }
  # The ratio of each pair, then their median: a drift in the machine's speed cancels.
  ratio=$(paste -d' ' "$scratch/a" "$scratch/b" | awk '{ print $1 / $4 }' | median)
  cpuRatio=$(paste -d' ' "$scratch/a" "$scratch/b" | awk '{ print $2 / $5 }' | median)
  awk -v c="$c" -v aw="$(col a 1)" -v ac="$(col a 2)" -v aq="$(col a 3)" -v bw="$(col b 1)" \
    -v bc="$(col b 2)" -v bq="$(col b 3)" -v r="$ratio" -v rc="$cpuRatio" -v same="$same" 'BEGIN {
      printf "%-8s %7.2f %7.2f %5.2f %6.2f %7.2f %7.2f %5.2f %6.2f %6.2f %6.2f %s\n", c, aw, ac,
        ac / aw, aq, bw, bc, bc / bw, bq, r, rc, same }'
done

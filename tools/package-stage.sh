#!/usr/bin/env bash
# The Debian package, made and then used as a person would: builds tarnu-ink_<version>_<arch>.deb
# (`cmake --preset package && cmake --build --preset package`), checks it with lintian, installs
# an older version of it with dpkg and upgrades that with apt, then, with no FREI0R_PATH or
# TARNU_INK_MODULE set: tarnu-ink from PATH (about and a render), `man tarnu-ink`, bash
# completion, melt through frei0r.tarnu_ink against tarnu-ink's frames, gst-inspect-1.0,
# ffmpeg's frei0r filter, Kdenlive's effect folder, Shotcut loading the panel under Xvfb, and
# tarnu-ink without its module. Last it purges the package and checks that nothing of it is left.
# The package is purged on every way out, so no test run later picks up a system-wide filter.
set -euo pipefail
cd "$(dirname "$0")/.."

# lintian checks the package; bash-completion, man-db, melt, ffmpeg and GStreamer are what a user
# has; Shotcut runs under Xvfb, and qmlscene with its QML modules loads the panel offscreen.
extra=(lintian dpkg-dev file bash-completion man-db melt ffmpeg gstreamer1.0-tools
       gstreamer1.0-plugins-base gstreamer1.0-plugins-bad shotcut xvfb xauth qmlscene)
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

cmake --preset package
cmake --build --preset package -j "$(nproc)"
mapfile -t debs < <(ls build/package/tarnu-ink_*.deb)
((${#debs[@]} == 1)) || {
  echo "expected one package in build/package, found: ${debs[*]}" >&2
  exit 1
}
deb=$PWD/${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "== $deb"

repo=$PWD
work=$(mktemp -d)
xvfb_pid=
purge() {
  if dpkg-query -W -f='${Status}' tarnu-ink 2>/dev/null | grep -q 'ok installed\|config-files'; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq tarnu-ink >/dev/null
  fi
}
cleanup() {
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  [[ ! -f $work/module.moved ]] || "${sudo_cmd[@]}" mv "$work/module.moved" /usr/lib/tarnu-ink/TarnuInk.so
  purge
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset FREI0R_PATH TARNU_INK_MODULE
cd "$work"

echo "== lintian"
lintian --fail-on error "$deb"

echo "== an older version installed with dpkg, upgraded with apt"
purge
# The same package as version 0.9, with a file that the new version no longer ships.
dpkg-deb -R "$deb" old
sed -i "s/^Version: .*/Version: 0.9.0/" old/DEBIAN/control
echo "left by 0.9.0" >old/usr/share/doc/tarnu-ink/OLD-VERSION
dpkg-deb --root-owner-group -b old old.deb >/dev/null
"${sudo_cmd[@]}" dpkg -i old.deb >/dev/null
[[ $(dpkg-query -W -f='${Version}' tarnu-ink) == 0.9.0 ]] || fail "0.9.0 did not install"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >/dev/null
[[ $(dpkg-query -W -f='${Version} ${Status}' tarnu-ink) == "$version install ok installed" ]] ||
  fail "apt did not upgrade to $version: $(dpkg-query -W -f='${Version} ${Status}' tarnu-ink)"
[[ ! -e /usr/share/doc/tarnu-ink/OLD-VERSION ]] || fail "the upgrade left a file of 0.9.0"
dpkg -L tarnu-ink >installed.txt

echo "== tarnu-ink from PATH"
[[ $(command -v tarnu-ink) == /usr/bin/tarnu-ink ]] || fail "tarnu-ink is $(command -v tarnu-ink)"
about=$(tarnu-ink about 2>&1) || fail "tarnu-ink about: $about"
grep -q "Tarnu Ink" <<<"$about" || fail "tarnu-ink about says: $about"
# A layer with alpha: a half-transparent box on a clear frame.
ffmpeg -v error -f lavfi -i "color=c=black@0:s=64x48,format=rgba" -vf \
  "drawbox=x=16:y=12:w=32:h=24:color=0xffffc8@0.5:t=fill" -frames:v 1 layer.png
tarnu-ink render --input layer.png --frames 0-9 --fps 30 --set "Grid Resolution=1" \
  --set "Flow Rate=70" --quiet --out ink/f_%04d.png
[[ -s ink/f_0009.png ]] || fail "tarnu-ink render wrote no frames"

echo "== man tarnu-ink"
page=$(MANWIDTH=100 man tarnu-ink 2>&1) || fail "man tarnu-ink: $page"
for word in "farm slurm" "contact-sheet" "--png-compression" "EXAMPLES" "Neon Glow"; do
  grep -qF -- "$word" <<<"$page" || fail "the man page lacks $word"
done

echo "== bash completion"
offered=$(bash -c 'source /usr/share/bash-completion/bash_completion
  __load_completion tarnu-ink || exit 1
  COMP_WORDS=(tarnu-ink ""); COMP_CWORD=1; COMP_LINE="tarnu-ink "; COMP_POINT=${#COMP_LINE}
  _tarnu_ink; echo "${COMPREPLY[*]}"
  COMP_WORDS=(tarnu-ink render --preset Neo); COMP_CWORD=3; COMP_LINE="tarnu-ink render --preset Neo"
  COMP_POINT=${#COMP_LINE}; _tarnu_ink; echo "${COMPREPLY[*]}"')
for word in render verify farm about params presets save contact-sheet curve 'Neon\ Glow'; do
  grep -qF -- "$word" <<<"$offered" || fail "completion does not offer $word: $offered"
done

echo "== melt with frei0r.tarnu_ink"
printf '%s\n' description=test frame_rate_num=30 frame_rate_den=1 width=64 height=48 progressive=1 \
  sample_aspect_num=1 sample_aspect_den=1 display_aspect_num=4 display_aspect_den=3 \
  colorspace=601 >profile
mkdir -p melt
melt -quiet -profile profile layer.png in=0 out=9 -attach frei0r.tarnu_ink "Grid Resolution=0" \
  "Flow Rate=0.7" -consumer avformat:melt/f_%04d.png vcodec=png pix_fmt=rgba start_number=0 \
  real_time=-1 >melt.log 2>&1 || fail "melt: $(tail -5 melt.log)"
pixels() { ffmpeg -v error -i "$1/f_%04d.png" -pix_fmt rgba -f framemd5 - | grep -v '^#'; }
[[ $(pixels melt | wc -l) == 10 ]] || fail "melt wrote $(pixels melt | wc -l) frames"
[[ $(pixels melt) == "$(pixels ink)" ]] || fail "melt's frames differ from tarnu-ink's"

echo "== GStreamer and ffmpeg find the filter"
element=$(GST_REGISTRY=$work/gst.bin gst-inspect-1.0 frei0r-filter-tarnu-ink 2>&1) ||
  fail "gst-inspect-1.0 does not list frei0r-filter-tarnu-ink: $element"
grep -q "frame-rate" <<<"$element" || fail "frei0r-filter-tarnu-ink has no frame-rate: $element"
ffmpeg -v error -f lavfi -i color=black:s=64x48 -frames:v 1 \
  -vf "format=rgba,frei0r=filter_name=tarnu_ink:filter_params=0.3" -f null - ||
  fail "ffmpeg's frei0r filter does not find tarnu_ink"

echo "== Kdenlive's effect folder"
grep -q 'tag="frei0r.tarnu_ink"' /usr/share/kdenlive/effects/frei0r_tarnu_ink.xml ||
  fail "no Kdenlive description of frei0r.tarnu_ink"

echo "== Shotcut loads the panel"
mkdir -p home
Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb_pid=$!
HOME=$work/home DISPLAY=:77 QT_QUICK_BACKEND=software timeout 60 shotcut >shotcut.out 2>&1 &
shotcut_pid=$!
log=$work/home/.local/share/Meltytech/Shotcut/shotcut-log.txt
for _ in $(seq 1 60); do
  grep -q "added filter" "$log" 2>/dev/null && sleep 2 && break
  sleep 1
done
kill "$shotcut_pid" 2>/dev/null || true
wait "$shotcut_pid" 2>/dev/null || true
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
grep -q 'added filter "Tarnu Ink"' "$log" ||
  fail "Shotcut did not add the filter: $(grep -i 'tarnu' "$log" shotcut.out | head -5)"
if grep -i "tarnu_ink/.*qml.*\(error\|warning\)" "$log"; then fail "Shotcut reports the panel's QML"; fi
# The panel itself, offscreen with Shotcut's controls (tests/frei0r/ShotcutPanelTest.cpp).
(cd "$repo" && cmake --preset release >/dev/null &&
  cmake --build --preset release --target frei0r_shotcut_panel_test -j "$(nproc)" >/dev/null &&
  ctest --preset release -R 'ShotcutPanel' --no-tests=error)

echo "== tarnu-ink without its module"
"${sudo_cmd[@]}" mv /usr/lib/tarnu-ink/TarnuInk.so "$work/module.moved"
if out=$(tarnu-ink about 2>&1); then fail "tarnu-ink ran without its module: $out"; fi
grep -qF '"/usr/lib/tarnu-ink/TarnuInk.so"' <<<"$out" || fail "it does not say where it looked: $out"
echo "   $out"
"${sudo_cmd[@]}" mv "$work/module.moved" /usr/lib/tarnu-ink/TarnuInk.so

echo "== purge"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq tarnu-ink >/dev/null
! dpkg-query -W -f='${Status}' tarnu-ink 2>/dev/null | grep -q 'installed\|config-files' ||
  fail "tarnu-ink is still known to dpkg"
left=()
while read -r path; do
  [[ $path == /. ]] && continue
  # A folder stays only while another package owns it too.
  if [[ -e $path ]] && { [[ ! -d $path ]] || ! dpkg -S "$path" >/dev/null 2>&1; }; then
    left+=("$path")
  fi
done <installed.txt
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "package $version: installed, upgraded, used and purged cleanly"

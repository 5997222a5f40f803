#!/usr/bin/env bash
# Runs a Windows console program under Wine: the Windows build's test runner (its cross-compiling
# emulator), so ctest runs the Windows test programs here as it runs Linux ones.
#   tools/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is the Wine prefix, made on first use (`wineboot --init`, once even when several tests
# start together); no display is used. Carriage returns are taken out of the program's output,
# so ctest reads test names and messages as it reads them from a Linux program.
set -euo pipefail
prefix=${1:?usage: tools/wine-run.sh PREFIX PROGRAM.exe [ARGS...]}
shift
wine=$(command -v wine64 || true)
[[ -n $wine ]] || wine=/usr/lib/wine/wine64
if [[ ! -x $wine ]]; then
  echo "wine-run: Wine is not installed (Debian: apt-get install wine64)" >&2
  exit 127
fi
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$prefix WINEDEBUG=-all
mkdir -p "$prefix"
(
  flock 9
  [[ -f $prefix/system.reg ]] || "$wine" wineboot --init >/dev/null 2>&1
) 9>"$prefix.lock"
"$wine" "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'

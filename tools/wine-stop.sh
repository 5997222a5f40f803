#!/usr/bin/env bash
# Stops the Wine server of a prefix that tools/wine-run.sh used, once the Windows tests are done.
#   tools/wine-stop.sh PREFIX
set -uo pipefail
prefix=${1:?usage: tools/wine-stop.sh PREFIX}
server=$(command -v wineserver || true)
[[ -n $server ]] || server=/usr/lib/wine/wineserver
[[ -x $server && -d $prefix ]] || exit 0
WINEPREFIX=$prefix "$server" -k 2>/dev/null
# Gone before anything else starts Wine in the prefix.
WINEPREFIX=$prefix timeout 60 "$server" -w 2>/dev/null
exit 0

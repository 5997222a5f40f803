#!/usr/bin/env bash
# tarnu-ink installed under a fresh prefix runs from anywhere with its own module: `about` and a
# one-frame render from another working directory, with the compiled-in build-tree module ruled
# out (TARNU_INK_NO_BUILD_TREE=1). The same program copied alone, without its module, must fail
# even with the build tree allowed, since it no longer runs from there, and name every place it
# looked: that shows the module came from the prefix, and a broken install says what is missing.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake_cmd=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake_cmd" --install "$build" --prefix "$prefix" --component tarnu-ink >/dev/null
for f in "$prefix/bin/tarnu-ink" "$prefix/lib/tarnu-ink/TarnuInk.so"; do
  [[ -f $f ]] || { echo "FAIL: $f was not installed" >&2; exit 1; }
done

elsewhere=$work/elsewhere
mkdir -p "$elsewhere"
cd "$elsewhere"
run() { env -u TARNU_INK_MODULE TARNU_INK_NO_BUILD_TREE=1 "$@"; }

about=$(run "$prefix/bin/tarnu-ink" about)
grep -q "Tarnu Ink" <<<"$about" || { echo "FAIL: about says: $about" >&2; exit 1; }

run "$prefix/bin/tarnu-ink" render --frames 0 --size 32x18 --out frames/f_%04d.png --quiet
[[ -s frames/f_0000.png ]] || { echo "FAIL: the render wrote no frame" >&2; exit 1; }

mkdir -p lonely
cp "$prefix/bin/tarnu-ink" lonely/
if out=$(env -u TARNU_INK_MODULE -u TARNU_INK_NO_BUILD_TREE lonely/tarnu-ink about 2>&1); then
  echo "FAIL: tarnu-ink without an installed module still ran: $out" >&2
  exit 1
fi
for looked in "$elsewhere/lonely/TarnuInk.so" "$elsewhere/lib/tarnu-ink/TarnuInk.so"; do
  grep -qF "cannot load the effect module: TarnuInk.so is in none of" <<<"$out" &&
    grep -qF "\"$looked\"" <<<"$out" || { echo "FAIL: unexpected error: $out" >&2; exit 1; }
done
echo "installed tarnu-ink ran from $elsewhere with $prefix/lib/tarnu-ink/TarnuInk.so"

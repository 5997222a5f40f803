#!/usr/bin/env bash
# Checks that every C++ and CUDA source of the project is as clang-format (.clang-format) writes
# it; changes nothing. Lists the files that differ and fails when any does. Installs clang-format
# first when it is missing (it is in tools/bootstrap.sh's package list too).
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "Installing: clang-format"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    clang-format
fi

# Tracked sources only, so build trees and scratch files never count.
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.cu' '*.cuh' '*.hpp')
if ((${#files[@]} == 0)); then
  echo "format-check: no sources found" >&2
  exit 1
fi

# One clang-format per batch of files, on every core; each prints the files that differ.
mapfile -t failed < <(printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" sh -c \
  'for f; do clang-format --dry-run -Werror --style=file "$f" >/dev/null 2>&1 || echo "$f"; done' _ |
  sort)
if ((${#failed[@]})); then
  printf '%s\n' "${failed[@]}"
  echo "format-check: ${#failed[@]} of ${#files[@]} files differ from .clang-format" \
    "(clang-format -i FILE rewrites one; clang-format --dry-run FILE shows how)" >&2
  exit 1
fi
echo "format-check: all ${#files[@]} files as .clang-format writes them"

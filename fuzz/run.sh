#!/usr/bin/env bash
# Runs each fuzz program of the fuzz preset for SECONDS on its seed corpus (fuzz/corpus/NAME),
# all of them unless some are named. New inputs go to a scratch corpus under build/fuzz, so the
# committed seeds stay as they are; a finding stops the run, leaves its input in
# build/fuzz/artifacts and fails the script.
#   fuzz/run.sh SECONDS [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [NAME...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(fuzz_render fuzz_curve_callbacks fuzz_curve_events fuzz_project fuzz_png)

export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p build/fuzz/artifacts
for t in "${targets[@]}"; do
  work=build/fuzz/corpus-run/$t
  mkdir -p "$work"
  echo "== $t: ${seconds} s"
  build/fuzz/fuzz/$t -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/$t- "$work" "fuzz/corpus/$t" \
    > "build/fuzz/$t.log" 2>&1 || { tail -n 60 "build/fuzz/$t.log"; exit 1; }
  grep -E '^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb' "build/fuzz/$t.log" || true
done

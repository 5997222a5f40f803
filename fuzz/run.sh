#!/usr/bin/env bash
# Runs each fuzz program of the sanitize preset for SECONDS on its seed corpus
# (fuzz/corpus/NAME), all of them unless some are named, as many at once as there are cores.
# New inputs go to a scratch corpus under build/sanitize/fuzz-run, so the committed seeds stay
# as they are; a finding leaves its input in build/sanitize/fuzz-run/artifacts and fails the
# script once every program has stopped.
#   fuzz/run.sh SECONDS [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [NAME...]}
shift
targets=("$@")
((${#targets[@]})) || targets=(fuzz_render fuzz_curve_callbacks fuzz_curve_events fuzz_project fuzz_png)

export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
bin=build/sanitize/fuzz
run=build/sanitize/fuzz-run
mkdir -p "$run/artifacts"

one() {
  local t=$1 work=$run/corpus/$1
  mkdir -p "$work"
  if "$bin/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$run/artifacts/$t-" "$work" "fuzz/corpus/$t" \
    >"$run/$t.log" 2>&1; then
    echo "== $t: ${seconds} s, no finding"
    grep -E '^#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$run/$t.log" || true
  else
    echo "== $t: FAILED (log $run/$t.log)"
    tail -n 60 "$run/$t.log"
    return 1
  fi
}

slots=$(nproc)
rm -f "$run"/*.failed
for t in "${targets[@]}"; do
  [[ -x $bin/$t ]] || { echo "fuzz/run.sh: $bin/$t is not built (tools/bootstrap.sh sanitize)" >&2; exit 1; }
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  { one "$t" || touch "$run/$t.failed"; } &
done
wait
if compgen -G "$run/*.failed" >/dev/null; then
  echo "fuzz/run.sh: findings in $(cd "$run" && ls ./*.failed | sed 's|^\./||; s|\.failed$||' | xargs)" >&2
  exit 1
fi

#!/usr/bin/env bash
# tarnu-ink farm slurm against a real Slurm: munged, slurmctld and slurmd on localhost with a
# configuration, state and logs in a temporary directory. Submits a small sequence as 4 chunks
# (2 at once) with the verify-and-encode job after them, waits for both with a time limit, then
# checks the frames against one whole render and the video's frame count, and that each chunk
# simulated only the steps of its last frame (a warm-up to its first frame, then each frame's
# own) rather than every frame from step 0. A scheduler that cannot start fails the test with
# its reason; nothing here passes by skipping.
#
# usage: slurm_farm_test.sh TARNU_INK
set -euo pipefail

tarnu_ink=${1:?usage: slurm_farm_test.sh TARNU_INK}
wait_limit=${TARNU_SLURM_WAIT:-300}  # seconds for the jobs, far above the ~10 they take

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for program in munged slurmctld slurmd sbatch squeue scontrol sinfo ffprobe; do
  command -v "$program" >/dev/null ||
    fail "the scheduler cannot start: $program is not on PATH (tools/bootstrap.sh installs slurm-wlm, munge and ffmpeg)"
done
[[ -x $tarnu_ink ]] || fail "no tarnu-ink at $tarnu_ink"
# The tasks inherit this environment: the cache must be on by default, not by a variable here.
unset TARNU_INK_CACHE_MB

work=$(mktemp -d /tmp/tarnu-slurm.XXXXXX)
pids=()
finish() {
  local status=$?
  # Stopped by the ids we started them with, newest first.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  done
  if ((status != 0)); then
    for log in "$work"/log/* "$work"/farm/*.log; do
      [[ -f $log ]] || continue
      echo "--- $log (last lines)" >&2
      tail -n 15 "$log" >&2
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# Two free ports above the usual ones, so runs beside another Slurm do not collide.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local port
  for ((try = 0; try < 200; try++)); do
    port=$((20000 + RANDOM % 20000))
    if port_free "$port" && [[ $port != "${1:-}" ]]; then
      echo "$port"
      return
    fi
  done
  fail "the scheduler cannot start: no free TCP port found on 127.0.0.1"
}
ctld_port=$(pick_port)
slurmd_port=$(pick_port "$ctld_port")

mkdir -p "$work"/{state,spool,log,farm}
user=$(id -un)
node=$(hostname -s)
head -c 1024 /dev/urandom >"$work/munge.key"
chmod 400 "$work/munge.key"

cat >"$work/slurm.conf" <<CONF
ClusterName=tarnutest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=tarnu Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf

munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/log/munged.log" --seed-file="$work/munge.seed" \
  >"$work/log/munged.out" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do
  [[ -S $work/munge.socket ]] && break
  sleep 0.1
done
[[ -S $work/munge.socket ]] || fail "the scheduler cannot start: munged did not open its socket"

slurmctld -D -i -f "$work/slurm.conf" >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$work/slurm.conf" -N "$node" >"$work/log/slurmd.out" 2>&1 &
pids+=($!)

state=""
for ((i = 0; i < 60; i++)); do
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || fail "the scheduler cannot start: a daemon (pid $pid) exited"
  done
  state=$(sinfo -h -n "$node" -o %T 2>/dev/null || true)
  [[ $state == idle ]] && break
  sleep 0.5
done
[[ $state == idle ]] || fail "the scheduler cannot start: node $node is '${state:-unreachable}', not idle, after 30 s"

# A name with a space and a quote: the scripts must carry it through quoted.
frames="$work/frames o'k"
size=(--size 64x36 --set "Grid Resolution=1" --frames 0-11)
output=$("$tarnu_ink" farm slurm "${size[@]}" --out "$frames/f_%04d.png" --video "$work/ink.mp4" \
  --chunks 4 --max-running 2 --cpus-per-task 1 --partition tarnu --farm-dir "$work/farm") ||
  fail "tarnu-ink farm slurm failed: $output"
echo "$output"
! grep -q -- --cache-mb "$work/farm/render.sbatch" ||
  fail "the render script carries a --cache-mb that was not given: $(grep -- --cache-mb "$work/farm/render.sbatch")"
render_job=$(sed -n 's/^submitted render array job \([0-9]*\).*/\1/p' <<<"$output")
verify_job=$(sed -n 's/^submitted verify job \([0-9]*\).*/\1/p' <<<"$output")
[[ -n $render_job && -n $verify_job ]] || fail "no job ids in the output of farm slurm"

throttle=$(scontrol show job "$render_job" | grep -o 'ArrayTaskThrottle=[0-9]*' | head -n 1)
[[ $throttle == ArrayTaskThrottle=2 ]] || fail "the array runs ${throttle:-unthrottled}, not 2 at once"

for ((waited = 0; waited < wait_limit; waited += 2)); do
  [[ -z $(squeue -h -j "$render_job,$verify_job" 2>/dev/null) ]] && break
  sleep 2
done
[[ -z $(squeue -h -j "$render_job,$verify_job") ]] ||
  fail "the jobs did not end within $wait_limit s: $(squeue -h -j "$render_job,$verify_job" | tr -s ' ')"

for task in 0 1 2 3; do
  job_state=$(scontrol show job "${render_job}_$task" | grep -o 'JobState=[A-Z_]*' | head -n 1)
  [[ $job_state == JobState=COMPLETED ]] || fail "chunk $task ended in $job_state"
  [[ -s $work/farm/render_${render_job}_$task.log ]] || fail "chunk $task left no log"
done
job_state=$(scontrol show job "$verify_job" | grep -o 'JobState=[A-Z_]*' | head -n 1)
[[ $job_state == JobState=COMPLETED ]] || fail "the verify job ended in $job_state"
grep -q '^verified 12 frames 0-11' "$work/farm/verify_$verify_job.log" ||
  fail "the verify job did not verify the 12 frames"

"$tarnu_ink" render "${size[@]}" --out "$work/whole/f_%04d.png" --quiet
for ((frame = 0; frame < 12; frame++)); do
  name=$(printf 'f_%04d.png' "$frame")
  cmp -s "$work/whole/$name" "$frames/$name" ||
    fail "frame $frame of the chunks differs from the whole render"
done
# The simulation steps a render reports on its summary line.
steps_in() { sed -n 's/.*, \([0-9]*\) simulation steps.*/\1/p' "$1"; }
for task in 0 1 2 3; do
  last=$((3 * task + 2))  # chunks 0-2, 3-5, 6-8, 9-11
  "$tarnu_ink" render "${size[@]}" --chunk "$last/12" --out "$work/alone/f_%04d.png" \
    >"$work/alone.txt" || fail "frame $last alone did not render"
  want=$(steps_in "$work/alone.txt")
  got=$(steps_in "$work/farm/render_${render_job}_$task.log")
  [[ -n $want && $want -gt 0 ]] || fail "frame $last alone reported no simulation steps"
  echo "chunk $task: $got simulation steps; frame $last alone from step 0: $want"
  [[ $got == "$want" ]] ||
    fail "chunk $task simulated ${got:-no} steps, not the $want of its last frame $last"
done

video_frames=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=nb_read_frames -of csv=p=0 "$work/ink.mp4")
[[ $video_frames == 12 ]] || fail "the video holds ${video_frames:-no} frames, not 12"
echo "PASS: 4 chunks through Slurm, verified, equal to a whole render, encoded"

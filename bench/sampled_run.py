#!/usr/bin/env python3
"""Runs a command and prints "WALL CPU WANTED": its wall and CPU seconds (user + system, from the
kernel's accounting of the finished process) and the cores it wanted, the mean over samples every
10 ms of how many of its threads were running or ready to run, counted up to the number of cores.

On a machine shared with other work, CPU over wall says how much of the machine the command got;
the cores wanted say how much it would have kept busy on its own, since a thread that waits for a
core still counts as ready. Usage: sampled_run.py COMMAND [ARG ...] (output goes to /dev/null).
"""
import os
import subprocess
import sys
import tempfile
import time


def ready_threads(pid):
    count = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The state follows the command name, which may hold spaces and parentheses.
        count += stat[stat.rindex(")") + 2] == "R"
    return count


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cores = os.cpu_count() or 1
    start = time.monotonic()
    errors = tempfile.TemporaryFile()
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=errors)
    samples = wanted = 0
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid != 0:
            break
        ready = ready_threads(process.pid)
        if ready is not None:
            samples += 1
            wanted += min(ready, cores)
        time.sleep(0.01)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        errors.seek(0)
        sys.stderr.write(errors.read().decode(errors="replace"))
        sys.exit(f"{sys.argv[1]} failed")
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{wall:.2f} {cpu:.2f} {wanted / max(samples, 1):.2f}")


if __name__ == "__main__":
    main()

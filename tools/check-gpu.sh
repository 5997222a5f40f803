#!/usr/bin/env bash
# For a machine with an NVIDIA card and its driver: checks that the module takes the GPU path and
# that its frames agree with the CPU's. Run from the clone after the release build
# (`cmake --preset release && cmake --build --preset release`):
#
#   tools/check-gpu.sh [path/to/tarnu-ink]
#
# 1. `tarnu-ink about` must name the GPU ("GPU: <name> (SM x.y, n GB)"): the driver was found,
#    loaded and is new enough, and device 0 passed the probe.
# 2. The golden frames test must pass: the CPU frames still have their exact bits on this machine.
# 3. Every preset is rendered at frames 1 and 24 (the golden frames' looks, 16 bit) once with
#    Processing "CPU" and once with "GPU (CUDA)". The GPU relaxes with Jacobi sweeps and fast
#    math, so its frames agree with the CPU's only as whole fields: the mean difference of the
#    ink's coverage over a frame must stay under 2 % of full scale, and the GPU frame must differ
#    from the CPU frame at all (equal bits would mean the GPU path did not run and the render
#    fell back to the CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/release/app/tarnu-ink}
[[ -x $cli ]] || { echo "no tarnu-ink at $cli: build the release preset first" >&2; exit 2; }

about=$("$cli" about)
echo "$about"
if ! grep -q '^GPU: ' <<<"$about"; then
  echo "FAIL: the module did not find a usable GPU (see the line above)" >&2
  exit 1
fi

if [[ -x build/release/tests/golden/golden_frames_test ]]; then
  build/release/tests/golden/golden_frames_test --gtest_brief=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
presets=$("$cli" presets | sed -E '1d; s/^[* ]? *[0-9]+ +//; s/  .*//')
status=0
while IFS= read -r preset; do
  [[ -n $preset ]] || continue
  for mode in CPU "GPU (CUDA)"; do
    dir="$work/${mode%% *}"
    mkdir -p "$dir"
    "$cli" render --size 320x180 --depth 16 --frames 1-24 --preset "$preset" \
      --set "Processing=$mode" --out "$dir/frame_%04d.png" >/dev/null
  done
  if ! python3 - "$work/CPU" "$work/GPU" "$preset" <<'EOF'; then status=1; fi
import struct, sys, zlib

def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, width = 8, b"", 0
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert colour == 6, "RGBA expected"
            bpp = 4 * depth // 8
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw, rows, prev = zlib.decompress(idat), [], bytearray(width * bpp)
    stride = width * bpp
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    scale = 65535.0 if bpp == 8 else 255.0
    fmt = ">%dH" % (stride // 2) if bpp == 8 else "%dB" % stride
    return [v / scale for row in rows for v in struct.unpack(fmt, row)]

cpu_dir, gpu_dir, preset = sys.argv[1:4]
ok = True
for frame in (1, 24):
    name = "/frame_%04d.png" % frame
    cpu, gpu = read_png(cpu_dir + name), read_png(gpu_dir + name)
    mean = sum(abs(g - c) for g, c in zip(gpu, cpu)) / len(cpu)
    same = cpu == gpu
    good = mean < 0.02 and (not same or max(cpu) == 0.0)
    ok = ok and good
    print("%-20s frame %2d  mean difference %.5f%s  %s" % (
        preset, frame, mean, "  (identical to the CPU frame)" if same else "",
        "ok" if good else "FAIL"))
sys.exit(0 if ok else 1)
EOF
done <<<"$presets"
exit $status

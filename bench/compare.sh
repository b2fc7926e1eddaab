#!/usr/bin/env bash
# Whole-process throughput of kralopak and kpk beside other packers and
# `cat`, file to file, as a user runs them:
#
#   bench/compare.sh [BYTES [ROUNDS]]   BYTES of each input (default 64 MiB), ROUNDS (default 15)
#
# Inputs: espeak-ng speech (sentences in several voices and speeds, each
# pass through SoX dithered anew, to BYTES; generated speech-like sound
# when they are missing), generated
# speech-like sound (kralopak-signal), and white noise. Every command reads
# its input from the page cache and writes a real output file to a tmpfs
# (/dev/shm) when there is one, else to a temporary directory; the
# commands run interleaved (A B C .. A B C ..) in a fresh random order each
# round, and each figure is the median of ROUNDS runs. Prints MiB/s of
# sound for every command, the ratios to the peers and to `cat`, the
# compressed sizes, and each speed target of the project, met or missed.
#
# Under `taskset -c LIST` every command (and its threads) keeps to those
# processors.
#
# Builds build/release (with kpk) from the checkout when it is missing or
# out of date; KRALOPAK_BUILD=DIR measures the build in DIR instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bytes=${1:-67108864}
rounds=${2:-15}
build=${KRALOPAK_BUILD:-build/release}

tools/install-deps.sh bench
if [ "$build" = build/release ]; then
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build --preset release --target kralopak kpk kralopak-signal >/dev/null
fi
for exe in kralopak kpk kralopak-signal; do
  [ -x "$build/$exe" ] || { echo "compare: no $build/$exe" >&2; exit 1; }
done

# The inputs.
source bench/inputs.sh
make_scratch compare
make_inputs "$build/kralopak-signal" "$src" "$bytes"

python3 - "$build" "$src" "$out" "$bytes" "$rounds" "$speech_note" <<'EOF'
import os, random, statistics, subprocess, sys, time

build, src, out, nbytes, rounds, speech_note = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
mib = nbytes / 1048576
k, kpk = f"{build}/kralopak", f"{build}/kpk"
inputs = ["speech", "generated", "noise"]

def run(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def measure(commands):
    # Interleaved rounds, a fresh order each round; one warm-up round.
    times = {name: [] for name in commands}
    for r in range(rounds + 1):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            t = run(commands[name])
            if r > 0:
                times[name].append(t)
    return {name: mib / statistics.median(ts) for name, ts in times.items()}

results, sizes = {}, {}
for inp in inputs:
    raw = f"{src}/{inp}.raw"
    # Inputs of the decompressors (made once, outside the timing).
    for name, cmd in [("kpk", f"{kpk} encode -q -f --bare --raw --no-pad --effort 0 -o {src}/{inp}.kpk {raw}"),
                      ("kpk18", f"{kpk} encode -q -f --bare --raw --no-pad --effort 0 -t 1 -b 8 -o {src}/{inp}.18.kpk {raw}"),
                      ("zst", f"zstd -1 -T1 -q -f {raw} -o {src}/{inp}.zst"),
                      ("lz4", f"lz4 -1 -q -f {raw} {src}/{inp}.lz4")]:
        run(cmd)
    sizes[inp] = {n: os.path.getsize(f"{src}/{inp}.{e}") for n, e in
                  [("kralopak e", "kpk"), ("kralopak e 1 8", "18.kpk"), ("zstd -1", "zst"), ("lz4 -1", "lz4")]}
    subprocess.run(f"{kpk} encode -q -f --bare --raw --no-pad --effort 0 -t 4 -b 8 -T 0 -o {out}/e0.kpk {raw}", shell=True, check=True)
    subprocess.run(f"{kpk} encode -q -f --bare --raw --no-pad --effort 1 -t 4 -b 8 -T 0 -o {out}/e1.kpk {raw}", shell=True, check=True)
    sizes[inp]["effort 0 at 4 8"] = os.path.getsize(f"{out}/e0.kpk")
    sizes[inp]["effort 1 at 4 8"] = os.path.getsize(f"{out}/e1.kpk")
    os.remove(f"{out}/e0.kpk")
    os.remove(f"{out}/e1.kpk")
    o = f"{out}/{inp}"
    compress = {
        "kralopak e": f"{k} e {raw} {o}.a.kpk",
        "kralopak e 4 8": f"{k} e {raw} {o}.b.kpk 4 8",
        "kpk -T1 effort 0": f"{kpk} encode -q -f --raw --no-pad --effort 0 -T 1 -o {o}.c.kpk {raw}",
        "kpk -T0 effort 0": f"{kpk} encode -q -f --raw --no-pad --effort 0 -T 0 -o {o}.d.kpk {raw}",
        "kpk -T1 effort 1 4 8": f"{kpk} encode -q -f --raw --no-pad --effort 1 -t 4 -b 8 -T 1 -o {o}.e.kpk {raw}",
        "kpk -T0 effort 1 4 8": f"{kpk} encode -q -f --raw --no-pad --effort 1 -t 4 -b 8 -T 0 -o {o}.f.kpk {raw}",
        "zstd -1 -T1": f"zstd -1 -T1 -q -f {raw} -o {o}.zst",
        "lz4 -1": f"lz4 -1 -q -f {raw} {o}.lz4",
        "cat": f"cat {raw} > {o}.copy",
    }
    results[(inp, "compress")] = measure(compress)
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    decompress = {
        "kralopak d": f"{k} d {src}/{inp}.kpk {o}.a.raw",
        "kralopak d (qbit 8)": f"{k} d {src}/{inp}.18.kpk {o}.b.raw",
        "kpk -T1 decode": f"{kpk} decode -q -f --raw -T 1 -o {o}.c.raw {src}/{inp}.kpk",
        "kpk -T0 decode": f"{kpk} decode -q -f --raw -T 0 -o {o}.d.raw {src}/{inp}.kpk",
        "zstd -d": f"zstd -d -q -f {src}/{inp}.zst -o {o}.zst.raw",
        "lz4 -d": f"lz4 -d -q -f {src}/{inp}.lz4 {o}.lz4.raw",
        "cat": f"cat {raw} > {o}.copy",
    }
    results[(inp, "decompress")] = measure(decompress)
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))

print(f"{mib:g} MiB of each input, file to file (outputs on {'a tmpfs' if out.startswith('/dev/shm') else 'disk'}), "
      f"medians of {rounds} interleaved rounds; speech: {speech_note}; "
      f"{len(os.sched_getaffinity(0))} of {os.cpu_count()} processors")
for (inp, mode), speeds in results.items():
    print()
    print(f"{inp}, {mode}:")
    print(f"| {'command':<20} | {'MiB/s':>8} | {'x cat':>6} |")
    print(f"|{'-' * 22}|{'-' * 9}:|{'-' * 7}:|")
    for name, v in speeds.items():
        print(f"| {name:<20} | {v:>8.1f} | {v / speeds['cat']:>6.2f} |")
print()
print("compressed sizes (bytes):")
for inp, s in sizes.items():
    print(f"  {inp}: " + ", ".join(f"{n} {v}" for n, v in s.items()))

def ratio(inp, mode, a, b):
    return results[(inp, mode)][a] / results[(inp, mode)][b]

print()
print("targets:")
def target(ok, text):
    # ok None: the target does not apply to this run.
    print(f"  {'n/a   ' if ok is None else 'met   ' if ok else 'MISSED'} {text}")
cores = len(os.sched_getaffinity(0))
for inp in inputs:
    r = ratio(inp, "compress", "kpk -T0 effort 0", "cat")
    target(r >= 0.8, f"{inp}: kpk compress (effort 0, threads) {r:.2f}x cat (>= 0.8)")
    r = ratio(inp, "compress", "kpk -T0 effort 1 4 8", "kpk -T1 effort 1 4 8")
    target(None if cores < 15 else r >= 8, f"{inp}: kpk effort 1 (4 8) on every core {r:.2f}x one thread "
           f"(>= 8 on 15 cores; {cores} here)")
for inp in ["speech", "generated"]:
    r = ratio(inp, "compress", "kralopak e", "zstd -1 -T1")
    target(r >= 2.5, f"{inp}: kralopak e {r:.2f}x zstd -1 -T1 (>= 2.5)")
for inp in inputs:
    for name in ["kralopak d", "kralopak d (qbit 8)"]:
        r = ratio(inp, "decompress", name, "cat")
        target(r >= 0.9, f"{inp}: {name} {r:.2f}x cat (>= 0.9)")
for inp in inputs:
    r = ratio(inp, "decompress", "kpk -T0 decode", "cat")
    target(r >= 0.9, f"{inp}: kpk decode (threads) {r:.2f}x cat (>= 0.9)")
print("  (kralopak e against the build of an earlier revision: bench/regress.sh REV)")
EOF

#!/usr/bin/env bash
# kralopak of the working tree against the kralopak of another revision, on
# the same inputs, to tell whether a change made it slower:
#
#   bench/regress.sh REV [BYTES [ROUNDS]]   BYTES of each input (default 64 MiB), ROUNDS (default 15)
#
# REV (a commit, tag or branch) is checked out in a git worktree under
# build/regress/ and built there (release, kralopak alone); the working
# tree's build/release is built as it stands. Inputs: speech, generated
# speech-like sound and white noise (bench/inputs.sh), read from the page
# cache; outputs go to a tmpfs (/dev/shm) when there is one. For each
# input, `kralopak e` at three settings (the defaults, qlev 4 qbit 8,
# qlev 12 qbit 2) and `kralopak d` of the default stream run for both
# builds, one after the other in a fresh random order each round, pinned to
# one processor (REGRESS_CPU, default the last one) so that both meet the
# same caches and clock. Each row prints the median time of each build,
# the median of the per-round ratios (REV's time over the working tree's:
# above 1.00 the working tree is faster), their spread (the lowest and
# highest quarter of the rounds) and the ratio of each build's fastest
# round (on a shared machine the least disturbed runs); it also checks
# that both builds write the same bytes. A benchmark, not a test: nothing here fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: bench/regress.sh REV [BYTES [ROUNDS]]" >&2
  exit 2
fi
rev=$(git rev-parse --verify --quiet "$1^{commit}") || { echo "regress: no revision '$1'" >&2; exit 2; }
bytes=${2:-67108864}
rounds=${3:-15}
cpu=${REGRESS_CPU:-$(($(nproc) - 1))}

tools/install-deps.sh bench

# The other revision, in a worktree of its own beside this one's build.
short=$(git rev-parse --short "$rev")
tree=build/regress/$short
if [ ! -d "$tree" ]; then
  mkdir -p build/regress
  git worktree add --detach "$tree" "$rev" >/dev/null
fi
(cd "$tree" && { [ -f build/release/CMakeCache.txt ] || cmake --preset release -DKRALOPAK_TESTS=OFF >/dev/null; } &&
  cmake --build --preset release --target kralopak -j6 >/dev/null)
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target kralopak kralopak-signal -j6 >/dev/null

source bench/inputs.sh
make_scratch regress
make_inputs build/release/kralopak-signal "$src" "$bytes"

python3 - "$tree/build/release/kralopak" build/release/kralopak "$short" "$src" "$out" "$bytes" "$rounds" "$cpu" \
  "$speech_note" <<'PY'
import filecmp, os, random, statistics, subprocess, sys, time

old, new, rev, src, out, nbytes, rounds, cpu, note = sys.argv[1:10]
nbytes, rounds = int(nbytes), int(rounds)

def run(args):
    t = time.perf_counter()
    subprocess.run(["taskset", "-c", cpu] + args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t

def quarter(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, max(0, round(q * (len(v) - 1))))]

settings = [("e", []), ("e 4 8", ["4", "8"]), ("e 12 2", ["12", "2"])]
print(f"kralopak of the working tree against {rev}: {nbytes / 1048576:g} MiB inputs, {rounds} interleaved rounds "
      f"(one warm-up), pinned to processor {cpu}; speech: {note}; {os.cpu_count()} processors, maybe shared")
print()
print(f"| input     | run      | {rev:>9} ms | tree ms | ratio | spread      | fastest | bytes |")
print("|-----------|----------|-------------:|--------:|------:|-------------|--------:|-------|")
for inp in ["speech", "generated", "noise"]:
    raw = f"{src}/{inp}.raw"
    stream = f"{src}/{inp}.kpk"
    subprocess.run([new, "e", raw, stream], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cases = [(name, lambda exe, tag, extra=extra: [exe, "e", raw, f"{out}/{tag}.kpk"] + extra) for name, extra in settings]
    cases.append(("d", lambda exe, tag: [exe, "d", stream, f"{out}/{tag}.raw"]))
    for name, args in cases:
        times = {"old": [], "new": []}
        for r in range(rounds + 1):
            order = ["old", "new"]
            random.shuffle(order)
            for who in order:
                t = run(args(old if who == "old" else new, who))
                if r > 0:
                    times[who].append(t)
        ext = "raw" if name == "d" else "kpk"
        same = filecmp.cmp(f"{out}/old.{ext}", f"{out}/new.{ext}", shallow=False)
        ratios = [o / n for o, n in zip(times["old"], times["new"])]
        print(f"| {inp:<9} | {name:<8} | {1000 * statistics.median(times['old']):>12.1f} | "
              f"{1000 * statistics.median(times['new']):>7.1f} | {statistics.median(ratios):>5.2f} | "
              f"{quarter(ratios, 0.25):.2f} .. {quarter(ratios, 0.75):.2f} | "
              f"{min(times['old']) / min(times['new']):>7.2f} | {'same' if same else 'DIFFER'}  |")
        for f in os.listdir(out):
            os.remove(os.path.join(out, f))
PY

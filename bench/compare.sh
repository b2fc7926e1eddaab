#!/usr/bin/env bash
# Whole-process throughput of kralopak beside other packers, in one hyperfine
# run on generated speech-like sound:
#
#   bench/compare.sh [BYTES]      BYTES of sound, default 67108864 (64 MiB)
#
# Builds the release tool (build/release) from the checkout if it is missing
# or out of date; KRALOPAK_BUILD=DIR measures the tool built in DIR instead.
# Every command reads its input from a temporary directory and writes its
# output to /dev/null, so that the figures are the packers' own work and
# the reading of the input. Prints the median time and MiB/s of sound for
# each command, kralopak's speed as a multiple of each peer's, the sizes
# of the compressed outputs and kralopak's peak resident memory.
set -euo pipefail
cd "$(dirname "$0")/.."

bytes=${1:-67108864}
runs=${RUNS:-10}
build=${KRALOPAK_BUILD:-build/release}

tools/install-deps.sh bench
if [ "$build" = build/release ]; then
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build --preset release --target kralopak kralopak-signal >/dev/null
fi
tool=$build/kralopak
[ -x "$tool" ] || { echo "compare: no $tool" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
raw=$tmp/speech.raw
"$build/kralopak-signal" gen speech "$bytes" >"$raw"

# Inputs of the decompressors, and every compressed size.
"$tool" e "$raw" "$tmp/speech.kpk" >/dev/null
"$tool" e "$raw" "$tmp/speech48.kpk" 4 8 >/dev/null
zstd -1 -T1 -q -f "$raw" -o "$tmp/speech.zst"
rawfmt=(--force-raw-format --endian=little --sign=unsigned --channels=1 --bps=8 --sample-rate=8000)
sizes=$tmp/sizes
{
  echo "kralopak e	$(stat -c %s "$tmp/speech.kpk")"
  echo "kralopak e 4 8	$(stat -c %s "$tmp/speech48.kpk")"
  echo "zstd -1 -T1	$(stat -c %s "$tmp/speech.zst")"
  echo "flac -0	$(flac -0 -s -c "${rawfmt[@]}" "$raw" 2>/dev/null | wc -c)"
  echo "gzip -1	$(gzip -1 -c "$raw" | wc -c)"
  echo "sox ima-adpcm	$(sox -t raw -r 8000 -e unsigned -b 8 -c 1 "$raw" -t wav -e ima-adpcm - 2>/dev/null | wc -c)"
} >"$sizes"

hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$tmp/times.json" \
  -n "kralopak e" "$tool e $raw /dev/null" \
  -n "kralopak e 4 8" "$tool e $raw /dev/null 4 8" \
  -n "kralopak d" "$tool d $tmp/speech.kpk /dev/null" \
  -n "zstd -1 -T1" "zstd -1 -T1 -q -c $raw" \
  -n "zstd -d" "zstd -d -q -c $tmp/speech.zst" \
  -n "flac -0" "flac -0 -s -c ${rawfmt[*]} $raw" \
  -n "gzip -1" "gzip -1 -c $raw" \
  -n "sox ima-adpcm" "sox -t raw -r 8000 -e unsigned -b 8 -c 1 $raw -t wav -e ima-adpcm /dev/null" \
  -n "cat" "cat $raw" >"$tmp/hyperfine.log"

rss() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}
rss_e=$(rss "$tool" e "$raw" /dev/null)
rss_e48=$(rss "$tool" e "$raw" /dev/null 4 8)
rss_d=$(rss "$tool" d "$tmp/speech.kpk" /dev/null)

python3 - "$tmp/times.json" "$sizes" "$bytes" "$rss_e" "$rss_e48" "$rss_d" <<'EOF'
import json, sys

times, sizes_file, nbytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
rss = dict(zip(["kralopak e", "kralopak e 4 8", "kralopak d"], map(int, sys.argv[4:7])))
results = json.load(open(times))["results"]
median = {r["command"]: r["median"] for r in results}
sizes = dict(line.rstrip("\n").split("\t") for line in open(sizes_file))
mib = nbytes / 1048576

def speed(name):
    return mib / median[name]

print(f"{mib:g} MiB of speech-like 8-bit sound, medians of {len(results[0]['times'])} runs, output to /dev/null")
print()
print(f"| {'command':<15} | {'median ms':>9} | {'MiB/s':>8} | {'output bytes':>12} |")
print(f"|{'-' * 17}|{'-' * 10}:|{'-' * 9}:|{'-' * 13}:|")
for r in results:
    name = r["command"]
    size = sizes.get(name, "")
    print(f"| {name:<15} | {median[name] * 1000:>9.1f} | {speed(name):>8.1f} | {size:>12} |")
print()
pairs = [("kralopak e", p) for p in ["zstd -1 -T1", "flac -0", "gzip -1", "sox ima-adpcm", "cat"]]
pairs += [("kralopak e 4 8", p) for p in ["zstd -1 -T1", "flac -0", "gzip -1", "sox ima-adpcm", "cat"]]
pairs += [("kralopak d", p) for p in ["zstd -d", "cat"]]
print("| kralopak       | against        | speed ratio |")
print("|----------------|----------------|------------:|")
for mine, peer in pairs:
    print(f"| {mine:<14} | {peer:<14} | {speed(mine) / speed(peer):>10.2f}x |")
print()
for name, kib in rss.items():
    print(f"peak resident memory, {name}: {kib} KiB ({kib / 1024:.2f} MiB)")
EOF

#!/usr/bin/env bash
# The decoder's tests of a native x86-64 build run under qemu's user-mode
# emulator, once per processor model with fewer instructions than this
# one: with no SSSE3, with SSSE3 but not SSE4.1, with SSE4.1 but no AVX,
# with AVX but not AVX2 (the check must ask for AVX2 itself, not AVX),
# with AVX2 but no AVX-512 (qemu emulates no AVX-512). On each, the
# dispatch must choose the form named beside the model, and every form
# that model runs must decode as the reference does; a form whose
# instructions the model lacks and that still ran would stop the test with
# an illegal instruction. Then the programs themselves, kralopak d and kpk
# decode, as a user of that processor runs them: streams of speech and
# noise at four and eight bits, each decoded to the native decode's bytes.
#
#   tools/emulated-cpus.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
tests=$build/tests

if ! command -v qemu-x86_64 >/dev/null; then
  echo "emulated-cpus: qemu-x86_64 is missing (tools/install-deps.sh cpus)" >&2
  exit 1
fi
if [ ! -x "$tests/exact_test" ]; then
  echo "emulated-cpus: $tests/exact_test is missing; build $build first" >&2
  exit 1
fi

# model:form the dispatch must choose there
models=(Opteron_G2:portable Conroe:ssse3 Westmere:ssse3 SandyBridge:ssse3 Haswell:avx2)
# test program and the filter of its decoding cases
cases=(
  "exact_test ExactKernels.*:ExactPlanes.*:ExactDecoder.*"
  "stream_test *"
  "regression_test *"
  "digest_test SameBytes/Digests.MemoryRuns/*"
  "api_test *"
  "threads_test *"
  "books_test *"
  "file_test *"
)

# The programs' inputs, their native decodes the reference.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
streams=()
for signal in speech noise; do
  "$build/kralopak-signal" gen "$signal" 300000 5 > "$work/$signal.raw"
  for setting in "1 4" "1 8" "6 8"; do
    name=$signal-${setting/ /-}
    # shellcheck disable=SC2086
    "$build/kralopak" e "$work/$signal.raw" "$work/$name.kpk" $setting > /dev/null
    "$build/kralopak" d "$work/$name.kpk" "$work/$name.want" > /dev/null
    streams+=("$name")
  done
done

status=0
for entry in "${models[@]}"; do
  model=${entry%%:*}
  form=${entry##*:}
  for c in "${cases[@]}"; do
    read -r program filter <<<"$c"
    log=$(mktemp)
    # qemu warns about host features its translator leaves out; those lines
    # say nothing about the test.
    if KRALOPAK_EXPECT_FORM=$form qemu-x86_64 -cpu "$model" "$tests/$program" --gtest_filter="$filter" \
         --gtest_brief=1 >"$log" 2>&1; then
      echo "emulated-cpus: $model ($form): $program passed"
    else
      echo "emulated-cpus: $model ($form): $program failed (status $?):" >&2
      grep -v "TCG doesn't support requested feature" "$log" >&2 || true
      status=1
    fi
    rm -f "$log"
  done
  for name in "${streams[@]}"; do
    rm -f "$work/$name.d" "$work/$name.kpkd"
    if qemu-x86_64 -cpu "$model" "$build/kralopak" d "$work/$name.kpk" "$work/$name.d" > /dev/null 2>&1 &&
       qemu-x86_64 -cpu "$model" "$build/kpk" decode -q --raw "$work/$name.kpk" -o "$work/$name.kpkd" 2>/dev/null &&
       cmp -s "$work/$name.d" "$work/$name.want" && cmp -s "$work/$name.kpkd" "$work/$name.want"; then
      :
    else
      echo "emulated-cpus: $model ($form): kralopak d or kpk decode of $name differs from the native decode" >&2
      status=1
    fi
  done
  echo "emulated-cpus: $model ($form): kralopak d and kpk decode of ${#streams[@]} streams as natively"
done
exit $status

#!/usr/bin/env bash
# The Python package installed two ways, each then importing kralopak from
# outside the tree and coding a numpy array to the kralopak tool's bytes:
# pip from the source tree into a virtual environment over Debian's own
# python3 (offline: --no-build-isolation --no-index), and CMake's install of
# the python component.
#
#   python/check-install.sh BUILD     BUILD: a release build folder with kralopak and the module
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: python/check-install.sh BUILD}")
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work" python/build python/kralopak.egg-info' EXIT

# A round trip: the stream of a sine, the tool's stream of the same bytes,
# and its .kpk file.
check() {
  (cd "$work" && "$@" - "$build/kralopak" <<'PY'
import subprocess, sys, tempfile, os
import numpy as np
import kralopak
sound = (128 + 60 * np.sin(np.arange(20000) / 9)).astype(np.uint8)
stream = kralopak.encode(sound, qlev=4, qbit=8, effort=0, pad=False)
with tempfile.TemporaryDirectory() as d:
    open(os.path.join(d, "in.raw"), "wb").write(sound.tobytes())
    subprocess.run([sys.argv[1], "e", "in.raw", "out.kpk", "4", "8"], cwd=d, check=True, capture_output=True)
    assert open(os.path.join(d, "out.kpk"), "rb").read() == stream, "not the tool's stream"
back = kralopak.decode(stream)
assert np.abs(back.astype(int) - sound[:len(back)]).max() <= 3
# and a .kpk file: the same stream inside, the rate, the length and a tag kept
f = kralopak.decode_file(kralopak.encode_file(sound, 11025, qlev=4, qbit=8, effort=0, pad=False, tags={"title": "sine"}))
assert (f.rate, f.tags, f.samples.tobytes()) == (11025, {"title": "sine"}, back.tobytes())
print("kralopak %s from %s: %d samples to %d bytes, the tool's" % (kralopak.__version__, kralopak.__file__, len(sound), len(stream)))
PY
  )
}

"$python" -m venv --system-site-packages "$work/venv"
(cd python && "$work/venv/bin/pip" install -q --no-build-isolation --no-index .)
check "$work/venv/bin/python"

cmake --install "$build" --component python --prefix "$work/prefix" >/dev/null
PYTHONPATH="$work/prefix/lib/python3/dist-packages" check "$python"

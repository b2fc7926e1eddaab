#!/usr/bin/env bash
# Installs a build into a temporary tree and builds the example program
# (examples/roundtrip.c) against it as a library user would, both ways:
# with CMake (find_package(kralopak), shared and static) and with
# pkg-config (kralopak for the shared library, kralopak-static for the
# static one), then runs each build's round trip.
#
#   tools/check-install.sh [BUILD_DIR]     default build/release
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

cmake --install "$build" --prefix "$root" > /dev/null
for h in kralopak.h kralopak_file.h; do
  [ -f "$root/include/$h" ] || { echo "check-install: no include/$h" >&2; exit 1; }
done

# CMake: find_package(kralopak) gives kralopak::kralopak and kralopak::kralopak_static.
cmake -S examples -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_COMPILER=gcc > /dev/null
cmake --build "$tmp/cmake" > /dev/null
"$tmp/cmake/roundtrip"
"$tmp/cmake/roundtrip_static"

# pkg-config, from wherever the tree lies.
pcdir=$(dirname "$(find "$root" -name kralopak.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/roundtrip.c $(pkg-config --cflags --libs kralopak) -o "$tmp/pc-shared"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir kralopak) "$tmp/pc-shared"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/roundtrip.c $(pkg-config --cflags --libs kralopak-static) -o "$tmp/pc-static"
if readelf -d "$tmp/pc-static" | grep -q 'NEEDED.*libkralopak'; then
  echo "check-install: the kralopak-static build links the shared library" >&2; exit 1
fi
env -u LD_LIBRARY_PATH "$tmp/pc-static"
# The file format's header builds as C on its own and its functions link
# from both libraries: a file written and read back in memory.
cat > "$tmp/file.c" <<'EOF_C'
#include <kralopak_file.h>
#include <stdlib.h>
int main(void)
{
    kralopak_params p;
    kralopak_params_default(&p);
    p.pad = 1;
    kralopak_file_encoder* e = kralopak_file_encoder_new(&p, 11025);
    int bad = kralopak_file_encoder_tag(e, "title", "check") != KRALOPAK_FILE_OK;
    uint8_t sound[1000], back[1000];
    for (int i = 0; i < 1000; ++i) sound[i] = (uint8_t)(128 + (i % 50) - 25);
    size_t room = kralopak_file_encode_bound(e, sizeof sound), size = 0, got = 0;
    uint8_t* file = malloc(room);
    bad = bad || kralopak_file_encode(e, sound, sizeof sound, file, room, &size) != KRALOPAK_FILE_OK;
    kralopak_file_encoder_free(e);
    kralopak_file_decoder* d = kralopak_file_decoder_new();
    kralopak_file_info info;
    kralopak_file_info_init(&info);
    bad = bad || kralopak_file_decode(d, file, size, back, sizeof back, &got) != KRALOPAK_FILE_OK ||
          kralopak_file_decoder_info(d, &info) != KRALOPAK_FILE_OK || info.rate != 11025 || got != sizeof sound;
    kralopak_file_decoder_free(d);
    free(file);
    return bad;
}
EOF_C
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror "$tmp/file.c" $(pkg-config --cflags --libs kralopak) -o "$tmp/file-shared"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir kralopak) "$tmp/file-shared"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror "$tmp/file.c" $(pkg-config --cflags --libs kralopak-static) -o "$tmp/file-static"
env -u LD_LIBRARY_PATH "$tmp/file-static"
# The shared library carries its soname and exports nothing but the interface.
so=$(find "$root" -name 'libkralopak.so.*.*' | head -n 1)
objdump -p "$so" | grep -q "SONAME *libkralopak.so.2" || { echo "check-install: no soname libkralopak.so.2" >&2; exit 1; }
if nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^kralopak_' | grep -q .; then
  echo "check-install: the shared library exports more than the kralopak_ functions:" >&2
  nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^kralopak_' | head >&2
  exit 1
fi
echo "check-install: CMake (shared, static) and pkg-config (kralopak, kralopak-static) builds of the example ran"

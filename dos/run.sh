#!/usr/bin/env bash
# Builds kralopak for 16-bit DOS with bcc (dos/build.sh) and runs it under
# DOSBox, with no window, against the native builds on sound made for the
# run: generated speech and noise and a sentence spoken by espeak-ng. Every
# case runs once in DOS and once natively with the same file names; the
# exit status (read in DOS through `if errorlevel`), the console text (line
# ends aside: DOS ends lines with CR LF), standard output and standard error
# each, and every file the runs leave must be the same. DOS cannot redirect
# standard error: the DOS side clears the screen before each case and keeps
# what it shows afterwards with SCREEN.COM (dos/screen.c). The same session
# runs FORMS.COM (dos/forms.c), which writes the small-machine code's
# integer forms over their whole domain; the host's build of it must write
# the same bytes. Cases whose options only a 16-bit reading gives (32768,
# 65536, 65540) are held against the native build that reads them in 16
# bits. All DOS runs share one DOSBox session. Any difference fails the
# script.
#
#   dos/run.sh [TOOLS_DIR [OPTION16_DIR [WORK_DIR]]]
#
# TOOLS_DIR holds kralopak and kralopak-signal (default build/release);
# OPTION16_DIR the kralopak of the option16 preset (default
# build/option16); WORK_DIR gets the program, the DOS drive and the native
# runs' folder (default build/dos). Needs bcc, bin86, elks-libc and dosbox
# (tools/install-deps.sh dos), espeak-ng and sox.
set -euo pipefail
cd "$(dirname "$0")/.."

tools=${1:-build/release}
option16=${2:-build/option16}
work=${3:-build/dos}
for exe in "$tools/kralopak" "$tools/kralopak-signal" "$option16/kralopak"; do
  if [ ! -x "$exe" ]; then
    echo "dos: $exe is missing (build it first)" >&2
    exit 1
  fi
done
release=$(realpath "$tools/kralopak")
sixteen=$(realpath "$option16/kralopak")
signal=$tools/kralopak-signal

rm -rf "$work/drive" "$work/native"
mkdir -p "$work/drive" "$work/native"
drive=$(realpath "$work/drive")
native=$(realpath "$work/native")
dos/build.sh "$drive/KRALOPAK.COM"
bcc -ansi -Md -O -o "$drive/SCREEN.COM" dos/screen.c
forms=(dos/forms.c device/kralopak_encoder.c device/kralopak_device.c)
bcc -ansi -Md -O -Idevice -o "$drive/FORMS.COM" "${forms[@]}"
cc -std=c89 -pedantic -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror -I device \
  -o "$work/forms" "${forms[@]}"

# --- Sound and streams made for the run -------------------------------------

in=$native
"$signal" gen speech 24576 3 > "$in/SPEECH.RAW"
"$signal" gen noise 3000 5 > "$in/NOISE.RAW"   # a partial last block
espeak-ng -w "$work/spoken.wav" "Packed on a sixteen bit machine, unpacked anywhere."
sox "$work/spoken.wav" -r 8000 -e unsigned -b 8 -c 1 -t raw "$in/SPOKEN.RAW"
: > "$in/EMPTY.RAW"
"$release" e "$in/SPEECH.RAW" "$in/SPEECH.KPK" 1 8 > /dev/null
size=$(stat -c %s "$in/SPEECH.KPK")
head -c $((size - 100)) "$in/SPEECH.KPK" > "$in/CUT.KPK"      # ends inside a block
{ cat "$in/SPEECH.KPK"; printf '\010'; } > "$in/BAD.KPK"     # a bad depth byte at the end
printf '\010' > "$in/BAD0.KPK"                               # a bad depth byte first
printf '\000' > "$in/ONE.KPK"                                # a lone depth byte
: > "$in/EMPTY.KPK"
cp "$in"/* "$drive/"

# --- Cases --------------------------------------------------------------------
# REFERENCE|ARGUMENTS[|NATIVE ARGUMENTS]: the reference is release or
# option16 (the same arguments read in 16 bits); the native arguments, when
# given, are what the DOS arguments mean. Or =N|ARGUMENTS|LINE: DOS alone,
# exit status N, LINE on standard error and no file changed.
cases=(
  "release|e SPEECH.RAW O01.KPK"
  "release|E SPEECH.RAW O02.KPK 1 8"
  "release|e SPEECH.RAW O03.KPK 4 8"
  "release|e SPEECH.RAW O04.KPK 2 3"
  "release|e SPOKEN.RAW O05.KPK"
  "release|e SPOKEN.RAW O06.KPK 1 8"
  "release|e SPOKEN.RAW O07.KPK 3 6"
  "release|e NOISE.RAW O08.KPK 17 8"
  "release|e SPEECH.RAW O09.KPK 0 0"
  "release|e SPEECH.RAW O10.KPK 999 99"
  "release|e SPEECH.RAW O11.KPK abc -5"
  "release|e SPEECH.RAW O12.KPK 3"
  "release|e EMPTY.RAW O13.KPK"
  "release|d SPEECH.KPK O14.RAW"
  "release|D SPEECH.KPK O15.RAW 7 7"
  "release|d EMPTY.KPK O16.RAW"
  "release|d CUT.KPK O17.RAW"
  "release|d BAD.KPK O18.RAW"
  "release|d BAD0.KPK O19.RAW"
  "release|d ONE.KPK O20.RAW"
  "release|"
  "release|e SPEECH.RAW"
  "release|x SPEECH.RAW O23.KPK"
  "release|ee SPEECH.RAW O24.KPK"
  "release|e NOFILE.RAW O25.KPK"
  "release|d NOFILE.KPK O26.RAW"
  "release|e SPEECH.RAW NODIR/O27.KPK"
  "release|e SPEECH.RAW SPEECH.RAW"
  "option16|e SPEECH.RAW O29.KPK 32768 32768"
  "option16|e SPEECH.RAW O30.KPK 65536 65536"
  "option16|e SPEECH.RAW O31.KPK 65540 65540"
  "option16|e SPEECH.RAW O32.KPK -65535 65544"
  "release|e SPEECH.RAW O33.KPK 65540 65541|e SPEECH.RAW O33.KPK 4 5"
  "=3|e SPEECH.RAW .\\SPEECH.RAW|kralopak: output is the input: '.\\SPEECH.RAW': refusing to overwrite the input file"
  "release|d O04.KPK O35.RAW"
  "release|d O05.KPK O36.RAW"
  "release|d O07.KPK O37.RAW"
  "release|d O08.KPK O38.RAW"
  "release|d O31.KPK O39.RAW"
)

# The DOS side: one batch file of every case, run in one DOSBox session.
# A case's exit status N leaves N lines in its S file, its standard output
# is in its T file, and what it wrote on the cleared screen (its standard
# error) in its E file, kept once the status is read.
bat=$drive/RUN.BAT
printf '@echo off\r\n' > "$bat"
for i in "${!cases[@]}"; do
  n=$(printf '%02d' $((i + 1)))
  IFS='|' read -r _ args _ <<< "${cases[$i]}"
  {
    printf 'cls\r\n'
    printf 'KRALOPAK.COM %s > T%s.TXT\r\n' "$args" "$n"
    for level in 1 2 3 4; do
      printf 'if errorlevel %d echo %d >> S%s.TXT\r\n' "$level" "$level" "$n"
    done
    printf 'SCREEN.COM > E%s.TXT\r\n' "$n"
  } >> "$bat"
done
printf 'FORMS.COM FORMS.BIN\r\n' >> "$bat"
cat > "$work/dosbox.conf" <<EOF
[sdl]
output=surface
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[autoexec]
mount c "$drive"
c:
call RUN.BAT
exit
EOF
start=$(date +%s%N)
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 dosbox -conf "$work/dosbox.conf" -noconsole \
  > "$work/dosbox.log" 2>&1
tenths=$((($(date +%s%N) - start) / 100000000))

# --- The native side and the comparison ------------------------------------------

"$work/forms" "$native/FORMS.BIN"

passed=0
failed=0
differ() {  # CASE WHAT
  echo "dos: case $1: $2" >&2
  failed=$((failed + 1))
}
for i in "${!cases[@]}"; do
  n=$(printf '%02d' $((i + 1)))
  IFS='|' read -r ref args native_args <<< "${cases[$i]}"
  got=0
  [ -f "$drive/S$n.TXT" ] && got=$(wc -l < "$drive/S$n.TXT")
  if [[ $ref == =* ]]; then
    want=${ref#=}
    if ! cmp -s <(tr -d '\r' < "$drive/E$n.TXT") <(printf '%s\n' "$native_args"); then
      differ "$n ($args)" "standard error differs: $(tr -d '\r' < "$drive/E$n.TXT" | tr '\n' '|')"
      continue
    fi
  else
    tool=$release
    [ "$ref" = option16 ] && tool=$sixteen
    want=0
    # shellcheck disable=SC2086 # the arguments are words
    (cd "$native" && "$tool" ${native_args:-$args} > "T$n.TXT" 2> "E$n.TXT") || want=$?
    if ! cmp -s <(tr -d '\r' < "$drive/T$n.TXT") "$native/T$n.TXT"; then
      differ "$n ($args)" "standard output differs: $(tr -d '\r' < "$drive/T$n.TXT" | tr '\n' '|')"
      continue
    fi
    if ! cmp -s <(tr -d '\r' < "$drive/E$n.TXT") "$native/E$n.TXT"; then
      differ "$n ($args)" "standard error differs: $(tr -d '\r' < "$drive/E$n.TXT" | tr '\n' '|')"
      continue
    fi
  fi
  if [ "$got" != "$want" ]; then
    differ "$n ($args)" "errorlevel $got, expected $want"
    continue
  fi
  passed=$((passed + 1))
done
# Every file either side has, byte for byte (the console texts, compared
# above, the DOS side's batch and status files and its programs aside).
files=$(cd "$native" && ls; cd "$drive" && ls)
for f in $(echo "$files" | sort -u | grep -v -E '^([EST][0-9]+\.TXT|RUN\.BAT|KRALOPAK\.COM|SCREEN\.COM|FORMS\.COM)$'); do
  if ! cmp -s "$drive/$f" "$native/$f"; then
    differ "files" "$f differs: $(cmp "$drive/$f" "$native/$f" 2>&1 || true)"
  fi
done
outputs=("$native"/O[0-9][0-9].*)
echo "dos: ${#cases[@]} cases and the integer forms ($(stat -c %s "$native/FORMS.BIN") bytes) in one DOSBox" \
  "session of $((tenths / 10)).$((tenths % 10)) s; ${#outputs[@]} outputs compared byte for byte"
echo "dos: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

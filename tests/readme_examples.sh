#!/usr/bin/env bash
# Runs the examples of a Markdown file (the README), so that an example
# that stops working fails the suite.
#
#   tests/readme_examples.sh FILE.md BIN_DIR INCLUDE_DIR STATIC_LIB [CFLAGS]
#
# BIN_DIR holds kpk, kralopak and kralopak-signal and is put first on the
# PATH; INCLUDE_DIR holds kralopak.h and STATIC_LIB is libkralopak.a, for
# the C examples; CFLAGS are added to their compile (the sanitizers of the
# build).
#
# Which fenced blocks run:
#   ```sh        every line, as one bash script (-e -o pipefail);
#   ```console   the lines that start with "$ ", as one script;
#   ```c         compiled as a whole program against the library and run;
#   ```python    run by README_PYTHON (the interpreter the module is built
#                for) with README_PYTHONPATH holding the module kralopak;
#   ```js        run by node as an ES module, with the npm package in
#                README_NODE_MODULE importable as "kralopak";
#   any other    shown only (synopses, output, build files).
# README_LANGS (default "sh console c python js") names the kinds this run
# takes; a python or js block whose variables are not set is skipped, and
# said so.
# Each block runs in a fresh directory holding speech.wav (a sentence
# spoken by espeak-ng, 22050 Hz 16-bit mono) and speech.raw (the same at
# 8000 Hz, 8-bit unsigned raw), with no terminal and an empty standard
# input; it fails on a nonzero status or after 120 seconds.
#
# A comment on the line right before the fence changes that:
#   <!-- example: needs TOOL... -->    run only when every TOOL is on the
#                                      PATH (skipped, and said so, when not)
#   <!-- example: not run (REASON) --> never run: a block that builds or
#                                      tests the whole tree, say
# Any other "<!-- example:" comment is a mistake and fails the check.
set -euo pipefail

doc=$(realpath "$1")
bin=$(realpath "$2")
include=$(realpath "$3")
lib=$(realpath "$4")
cflags=${5:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PATH="$bin:$PATH"

# The blocks, one file each: NNN.LANG holds the body, NNN.meta its line
# number and the comment before it.
awk -v out="$tmp/blocks" '
  BEGIN { n = 0; inside = 0; prev = "" }
  inside && /^```[ \t]*$/ { inside = 0; close(body); prev = ""; next }
  inside { print > body; next }
  /^```/ {
    lang = substr($0, 4); gsub(/[ \t]/, "", lang); if (lang == "") lang = "text"
    n++; id = sprintf("%03d", n); body = out "/" id "." lang
    printf "" > body
    marker = prev ~ /^<!-- *example:/ ? prev : ""
    print NR > (out "/" id ".meta"); print marker >> (out "/" id ".meta"); close(out "/" id ".meta")
    inside = 1; next
  }
  { prev = $0 }
' < <(mkdir -p "$tmp/blocks"; cat "$doc")

# The files the examples use.
mkdir "$tmp/fixture"
espeak-ng -w "$tmp/fixture/speech.wav" "Seven silver swans swam silently past the old mill at dawn, and nobody saw them."
sox "$tmp/fixture/speech.wav" -t raw -r 8000 -e unsigned -b 8 -c 1 "$tmp/fixture/speech.raw"

ran=0
failed=0
for body in "$tmp"/blocks/*; do
  case $body in *.meta) continue ;; esac
  id=$(basename "${body%.*}")
  lang=${body##*.}
  line=$(sed -n 1p "$tmp/blocks/$id.meta")
  marker=$(sed -n 2p "$tmp/blocks/$id.meta")
  where="$(basename "$doc"):$line"
  case " ${README_LANGS:-sh console c python js} " in *" $lang "*) ;; *) continue ;; esac
  case $lang in
    sh | console | c) ;;
    python) if [ -z "${README_PYTHONPATH:-}" ]; then echo "readme: $where: skipped, no Python module (README_PYTHONPATH)"; continue; fi ;;
    js) if [ -z "${README_NODE_MODULE:-}" ]; then echo "readme: $where: skipped, no npm package (README_NODE_MODULE)"; continue; fi ;;
    *) continue ;;
  esac

  if [ -n "$marker" ]; then
    if [[ $marker =~ ^\<\!--\ *example:\ *not\ run\ \((.+)\)\ *--\>$ ]]; then
      echo "readme: $where: not run (${BASH_REMATCH[1]})"
      continue
    elif [[ $marker =~ ^\<\!--\ *example:\ *needs\ ([^\>]+[^\ ])\ *--\>$ ]]; then
      missing=""
      for tool in ${BASH_REMATCH[1]}; do
        command -v "$tool" > /dev/null || missing+=" $tool"
      done
      if [ -n "$missing" ]; then
        echo "readme: $where: skipped, needs$missing"
        continue
      fi
    else
      echo "readme: $where: '$marker' is neither 'needs TOOL...' nor 'not run (REASON)'" >&2
      failed=$((failed + 1))
      continue
    fi
  fi

  dir="$tmp/run-$id"
  mkdir "$dir"
  cp "$tmp"/fixture/* "$dir"
  log="$tmp/$id.log"
  case $lang in
    sh) cp "$body" "$dir/example.sh" ;;
    console) sed -n 's/^\$ //p' "$body" > "$dir/example.sh" ;;
    c)
      # shellcheck disable=SC2086
      if ! cc -std=c99 -Wall -Wextra -Werror $cflags -I"$include" -x c "$body" -x none "$lib" -lstdc++ -lm -lpthread \
          -o "$dir/example" > "$log" 2>&1; then
        echo "readme: $where: the C example does not build:" >&2
        head -n 40 "$log" >&2
        failed=$((failed + 1))
        continue
      fi
      echo ./example > "$dir/example.sh"
      ;;
    python)
      cp "$body" "$dir/example.py"
      printf 'PYTHONPATH=%q %q example.py\n' "$(realpath "$README_PYTHONPATH")" "${README_PYTHON:-python3}" > "$dir/example.sh"
      ;;
    js)
      cp "$body" "$dir/example.mjs"
      mkdir "$dir/node_modules"
      ln -s "$(realpath "$README_NODE_MODULE")" "$dir/node_modules/kralopak"
      echo node example.mjs > "$dir/example.sh"
      ;;
  esac
  ran=$((ran + 1))
  if (cd "$dir" && timeout 120 bash -e -o pipefail example.sh < /dev/null > "$log" 2>&1); then
    echo "readme: $where: ok"
  else
    status=$?
    echo "readme: $where: the $lang example fails (status $status):" >&2
    sed 's/^/  | /' "$dir/example.sh" >&2
    echo "  output:" >&2
    sed 's/^/  > /' "$log" >&2
    failed=$((failed + 1))
  fi
done

if [ "$ran" -eq 0 ] && [ "$failed" -eq 0 ]; then
  echo "readme: no example found in $doc: is the fence syntax still \`\`\`sh?" >&2
  exit 1
fi
[ "$failed" -eq 0 ]

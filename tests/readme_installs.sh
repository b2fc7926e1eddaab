#!/usr/bin/env bash
# Checks that a Markdown file (the README) names exactly the Debian
# packages the scripts install.
#
#   tests/readme_installs.sh FILE.md INSTALL_DEPS RUN_TESTS
#
# A "<!-- packages: GROUP -->" comment in FILE.md starts a list: the `code`
# spans after it, up to a blank line, a list item or the next such comment,
# must be exactly the packages INSTALL_DEPS --list GROUP adds to those it
# installs with no group ("base": those). The groups listed so must be base
# and every group RUN_TESTS passes to INSTALL_DEPS, each once.
set -euo pipefail

doc=$1
deps=$2
runs=$3
fail=0

# "GROUP<TAB>package package ..." for each list in the document.
lists=$(awk '
  function flush() { if (group != "") print group "\t" names; group = ""; names = "" }
  {
    line = $0
    if (match(line, /<!-- *packages: *[a-z0-9]+ *-->/)) {
      flush()
      marker = substr(line, RSTART, RLENGTH)
      sub(/<!-- *packages: */, "", marker); sub(/ *-->/, "", marker)
      group = marker
      line = substr(line, RSTART + RLENGTH)
    } else if (group != "" && (line ~ /^[ \t]*$/ || line ~ /^[ \t]*[-*] /)) {
      flush()
      next
    }
    if (group == "") next
    while (match(line, /`[^`]+`/)) {
      names = names (names == "" ? "" : " ") substr(line, RSTART + 1, RLENGTH - 2)
      line = substr(line, RSTART + RLENGTH)
    }
  }
  END { flush() }
' "$doc")

sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u; }
base=$("$deps" --list | sorted)

listed_groups=$(cut -f1 <<< "$lists" | sort)
wanted_groups=$( (echo base; sed -n 's|^[ \t]*tools/install-deps\.sh[ \t]\{1,\}\([a-z0-9 \t]*\).*|\1|p' "$runs" | sorted) | sort)
if [ "$listed_groups" != "$wanted_groups" ]; then
  echo "readme-installs: $doc lists the groups" $listed_groups "but $runs installs" $wanted_groups >&2
  fail=1
fi

while IFS=$'\t' read -r group names; do
  [ -n "$group" ] || continue
  if [ "$group" = base ]; then
    want=$base
  else
    want=$(comm -13 <(echo "$base") <("$deps" --list "$group" | sorted))
  fi
  have=$(sorted <<< "$names")
  if [ "$have" != "$want" ]; then
    echo "readme-installs: $doc, $group: lists" $have "; $deps installs" $want >&2
    fail=1
  else
    echo "readme-installs: $group: $(wc -w <<< "$want") packages, as $deps installs them"
  fi
done <<< "$lists"
exit $fail

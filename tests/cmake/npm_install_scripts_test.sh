#!/usr/bin/env bash
# The project's npm installs run no package's install script: scripts/setup
# often runs as root, and scripts/package in the tests does too. Every npm
# install in scripts/ passes --ignore-scripts, and every locked package that
# has an install script is one reviewed below as working without it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

# name|why it works without its install script
reviewed=(
  "esbuild|the script only puts the native binary in place of the JavaScript launcher, which runs that binary itself"
)

failed=0
while IFS= read -r line; do
  case $line in *--ignore-scripts*) ;; *) echo "an npm install that runs install scripts: $line" >&2; failed=1 ;; esac
done < <(grep -nE '^[^#]*\bnpm (ci|install|i)\b' "$repo"/scripts/* | sed "s|^$repo/||")

# lock|name of each locked package with an install script
locked=$(cd "$repo" && find . -name package-lock.json -not -path '*/node_modules/*' | sort | python3 -c '
import json, sys
for lock in sys.stdin.read().split():
    for path, entry in json.load(open(lock))["packages"].items():
        if entry.get("hasInstallScript"):
            name = path.rpartition("node_modules/")[2]
            print(f"{lock[2:]}|{name}")
')
scripted=()
[ -z "$locked" ] || mapfile -t scripted <<<"$locked"
names=" ${reviewed[*]%%|*} "
for row in "${scripted[@]}"; do
  [[ $names == *" ${row#*|} "* ]] || { echo "${row%%|*}: ${row#*|} has an install script nobody reviewed" >&2; failed=1; }
done
for row in "${reviewed[@]}"; do
  name=${row%%|*}
  printf '%s\n' "${scripted[@]}" | grep -q "|$name\$" || { echo "$name is reviewed but no lock has it any more" >&2; failed=1; }
done
((failed == 0)) || exit 1
echo "npm installs run no install scripts; ${#scripted[@]} locked package(s) with one, each reviewed"

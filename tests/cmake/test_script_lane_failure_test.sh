#!/usr/bin/env bash
# When a lane beside the main one fails, scripts/test fails on reaching it,
# names it with the end of its output, and still reports the times of the
# lane's stages that ran. Runs a copy of the script whose builds and other
# tests pass at once, and whose browser tests fail.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$repo/scripts/test" "$work/tree/scripts/"
: >"$work/tree/scripts/node-path"
for stub in setup check-layers build sanitize fuzz; do printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/$stub"; done
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ctest"
cat >"$work/bin/npm" <<'STUB'
#!/bin/sh
# The Node.js tests pass, the browser tests fail.
case "$*" in *tests/web*) echo "a browser test failed"; exit 1 ;; esac
exit 0
STUB
chmod 755 "$work/tree/scripts/"{setup,check-layers,build,sanitize,fuzz} "$work/bin/"{ctest,npm}

status=0
PATH="$work/bin:$PATH" BUILD_DIR="$work/build" "$work/tree/scripts/test" >"$work/said" 2>&1 || status=$?
said=$(cat "$work/said")
[ "$status" = 1 ] || { echo "exit status $status, expected 1 from the failed lane: $said" >&2; exit 1; }
for expected in "a browser test failed" "The pages lane failed" "gateway and devserver (Node.js, beside)"; do
  grep -qF -- "$expected" <<<"$said" || { echo "no \"$expected\" in what it said: $said" >&2; exit 1; }
done
if grep -qF "All tests passed." <<<"$said"; then echo "it said all tests passed: $said" >&2; exit 1; fi
echo "the failed lane failed the run, named, with its times"

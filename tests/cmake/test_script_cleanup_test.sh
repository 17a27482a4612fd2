#!/usr/bin/env bash
# When a stage of scripts/test fails while the window and end-to-end tests run
# beside it, the script ends them too: ctest and what it started. Runs a copy
# of the script whose setup and checks do nothing, with a ctest that starts a
# child and waits, and a sanitizer build that fails once that ctest runs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
cleanup() {
  # Whatever the script left running, this test started.
  for file in "$work/ctest.pid" "$work/child.pid"; do
    [ -s "$file" ] && kill -KILL "$(cat "$file")" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$repo/scripts/test" "$work/tree/scripts/"
: >"$work/tree/scripts/node-path"
for stub in setup check-layers; do printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/$stub"; done
cat >"$work/tree/scripts/build" <<STUB
#!/bin/bash
# The debug build passes; the sanitizer build fails once the window tests run.
[ "\${PRESET:-}" = asan ] || exit 0
for _ in \$(seq 600); do [ -s "$work/child.pid" ] && exit 1; sleep 0.05; done
echo "the window tests never started" >&2
exit 3
STUB
cat >"$work/bin/ctest" <<STUB
#!/bin/bash
echo \$\$ >"$work/ctest.pid.tmp" && mv "$work/ctest.pid.tmp" "$work/ctest.pid"
sleep 300 &
echo \$! >"$work/child.pid.tmp" && mv "$work/child.pid.tmp" "$work/child.pid"
wait
STUB
chmod 755 "$work/tree/scripts/"{setup,check-layers,build} "$work/bin/ctest"

status=0
PATH="$work/bin:$PATH" BUILD_DIR="$work/build" "$work/tree/scripts/test" >"$work/said" 2>&1 || status=$?
[ "$status" = 1 ] || { echo "exit status $status, expected 1 from the failed stage: $(cat "$work/said")" >&2; exit 1; }

alive() { kill -0 "$(cat "$1")" 2>/dev/null && [ "$(ps -o stat= -p "$(cat "$1")" | cut -c1)" != Z ]; }
for _ in $(seq 200); do
  alive "$work/ctest.pid" || alive "$work/child.pid" || { echo "the window tests ended with the script"; exit 0; }
  sleep 0.05
done
echo "the window tests still run after scripts/test ended:" >&2
ps -o pid,stat,cmd -p "$(cat "$work/ctest.pid")","$(cat "$work/child.pid")" >&2 || true
exit 1

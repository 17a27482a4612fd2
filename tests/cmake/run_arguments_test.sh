#!/usr/bin/env bash
# scripts/run hands its arguments (--fresh, …) to the first-run driver with a
# display and without one. Runs a copy of the script whose setup and build do
# nothing, with a node that records what it was asked.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$repo/scripts/run" "$repo/scripts/node-path" "$work/tree/scripts/"
for stub in setup build; do printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/$stub"; done
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/node-args"\n' "$work" >"$work/bin/node"
chmod 755 "$work/tree/scripts/setup" "$work/tree/scripts/build" "$work/bin/node"

failed=0
for display in "" ":99"; do
  rm -f "$work/node-args"
  env -u WAYLAND_DISPLAY DISPLAY="$display" PATH="$work/bin:$PATH" BUILD_DIR=build \
    "$work/tree/scripts/run" --fresh >"$work/said" 2>&1 || { echo "scripts/run failed: $(cat "$work/said")" >&2; exit 1; }
  if ! grep -qx -- --fresh "$work/node-args" 2>/dev/null; then
    echo "with DISPLAY='$display' the driver was not given --fresh: $(tr '\n' ' ' <"$work/node-args" 2>/dev/null)" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
echo "the arguments reached the driver with and without a display"

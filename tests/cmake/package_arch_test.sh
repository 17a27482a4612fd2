#!/usr/bin/env bash
# scripts/package refuses, before it builds anything, a machine whose
# processor no shipped Node.js runtime fits; it names the ones it has.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
printf '#!/bin/sh\n[ "$1" = -m ] && echo riscv64 || exec /usr/bin/uname "$@"\n' >"$work/bin/uname"
chmod 755 "$work/bin/uname"
status=0
PATH="$work/bin:$PATH" BUILD_DIR="$work/build" "$repo/scripts/package" --out "$work/out" 2>"$work/err" || status=$?
expected="scripts/package: no Node.js runtime for a riscv64 machine (x86_64 and aarch64 have one)"
[ "$status" = 2 ] || { echo "exit status $status, expected 2" >&2; exit 1; }
[ "$(cat "$work/err")" = "$expected" ] || { echo "said: $(cat "$work/err")" >&2; exit 1; }
[ ! -e "$work/build" ] || { echo "it configured a build anyway" >&2; exit 1; }
echo "refused riscv64 as expected"

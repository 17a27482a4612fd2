#!/usr/bin/env bash
# scripts/check-layers passes a tree whose includes all point down (or sideways
# within a folder) and names, one line each, the includes that point up.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
add() { mkdir -p "$(dirname "$work/$1")"; printf '%s\n' "${@:2}" >"$work/$1"; }
add platform/os/files.h '#pragma once'
add core/app.h '#include "platform/os/files.h"'
add gateway/launch.cpp '#include "gateway/launch.h"' '#include "core/app.h"' '#include <string>'
add app/startup.cpp '#include "window/main_window.h"' '#include "desktop_update/site.h"'
"$repo/scripts/check-layers" "$work" || { echo "a tree without upward includes failed" >&2; exit 1; }

add gateway/power.cpp '#include "gateway/launch.h"' '#include "window/main_window.h"'
add openai/flow.cpp '#include "desktop_update/site.h"'
status=0
"$repo/scripts/check-layers" "$work" >"$work/said" || status=$?
expected="$work/gateway/power.cpp:2: gateway/ includes window/, which is not below it
$work/openai/flow.cpp:1: openai/ includes update/, which is not below it"
[ "$status" = 1 ] || { echo "exit status $status, expected 1" >&2; exit 1; }
[ "$(cat "$work/said")" = "$expected" ] || { echo "said: $(cat "$work/said")" >&2; exit 1; }
echo "named the two upward includes"

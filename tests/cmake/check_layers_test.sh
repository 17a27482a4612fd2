#!/usr/bin/env bash
# scripts/check-layers passes a tree whose includes all point down (or sideways
# within a folder), whose system headers sit in their rooms and whose calls
# into other folders name them, and names, one line each, what does not.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
add() { mkdir -p "$(dirname "$work/$1")"; printf '%s\n' "${@:2}" >"$work/$1"; }
add platform/result.h '#pragma once'
add platform/os/files.h '#pragma once' '#include "platform/result.h"'
add platform/os/fd.cpp '#include <unistd.h>' '#include <sys/stat.h>'
add platform/net/socket.cpp '#include <sys/socket.h>' '#include "platform/os/files.h"'
add platform/gtk/app/tray.cpp '#include <gtk/gtk.h>' '#include "platform/net/socket.h"'
add core/app.h '#include "platform/os/files.h"'
add gateway/launch.cpp '#include "gateway/launch.h"' '#include "core/app.h"' '#include <string>'
add gateway/pairing.h 'namespace korvalent::gateway {' \
  'Status pair_and_start_gateway(const core::AppHandle& app);' '}  // namespace korvalent::gateway'
add app/startup.cpp '#include "window/main_window.h"' '#include "desktop_update/site.h"' \
  'namespace korvalent::app {' 'void start(const core::AppHandle& app) { (void)gateway::pair_and_start_gateway(app); }' \
  '}  // namespace korvalent::app'
"$repo/scripts/check-layers" "$work" || { echo "a tree without misplaced includes or calls failed" >&2; exit 1; }

add gateway/power.cpp '#include "gateway/launch.h"' '#include "window/main_window.h"'
add openai/flow.cpp '#include "desktop_update/site.h"'
add platform/text/utf8.cpp '#include <string>' '#include <unistd.h>'
add platform/net/http.cpp '#include "platform/net/socket.h"' '#include "platform/gtk/app/tray.h"'
add app/command_table.cpp 'namespace korvalent::app {' \
  'void pair(const core::AppHandle& app) { (void)pair_and_start_gateway(app); }' '}  // namespace korvalent::app'
status=0
"$repo/scripts/check-layers" "$work" >"$work/said" || status=$?
expected="$work/app/command_table.cpp:2: pair_and_start_gateway() is gateway's: call it gateway::pair_and_start_gateway
$work/gateway/power.cpp:2: gateway/ includes window/, which is not below it
$work/openai/flow.cpp:1: openai/ includes desktop_update/, which is not below it
$work/platform/net/http.cpp:2: platform/net/ includes platform/gtk/app/, which is not below it
$work/platform/text/utf8.cpp:2: platform/text/ includes a POSIX header, <unistd.h>, which belongs to platform/os/"
[ "$status" = 1 ] || { echo "exit status $status, expected 1" >&2; exit 1; }
[ "$(cat "$work/said")" = "$expected" ] || { echo "said: $(cat "$work/said")" >&2; exit 1; }
echo "named the two upward includes, the include from gtk/, the POSIX header outside os/ and the unnamed call"

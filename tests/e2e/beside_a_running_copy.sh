#!/usr/bin/env bash
# A copy of the app that runs for as long as the window and end-to-end tests
# do, as a developer's own copy runs on their desktop: same user, same
# executable, a home, display and session bus of its own. The copies the tests
# start must take neither it nor each other for their own.
#
#   tests/e2e/beside_a_running_copy.sh start FOLDER APP
#   tests/e2e/beside_a_running_copy.sh stop FOLDER
#
# stop fails when the copy did not last until then.
set -euo pipefail
action=$1 folder=$2
here=$(cd "$(dirname "$0")" && pwd)

# The app's pid from its lock file, once the copy there holds the lock.
lock_holder() {
  local pid
  pid=$(cat "$folder/home/.local/share/com.korvalent.desktop/desktop-shell.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$folder/home" && echo "$pid"
}

case $action in
start)
  app=$3
  [ ! -f "$folder/session" ] || "$0" stop "$folder" >/dev/null 2>&1 || true
  rm -rf "$folder"
  mkdir -p "$folder/home"
  # Its own process list too, so that a copy the developer runs does not send
  # this one away before the tests begin.
  setsid env HOME="$folder/home" XDG_DATA_HOME="$folder/home/.local/share" XDG_CONFIG_HOME="$folder/home/.config" \
    PATH="$here/../support/this_home_only:$PATH" GDK_BACKEND=x11 \
    xvfb-run -a -n 190 -s "-screen 0 1024x768x24" dbus-run-session -- "$app" </dev/null >"$folder/app.log" 2>&1 &
  echo $! >"$folder/session"
  for _ in $(seq 600); do
    if pid=$(lock_holder); then
      echo "$pid" >"$folder/pid"
      echo "A copy of the app runs beside the tests: pid $pid ($folder)"
      exit 0
    fi
    kill -0 "$(cat "$folder/session")" 2>/dev/null || break
    sleep 0.1
  done
  echo "The copy of the app beside the tests did not start; its log:" >&2
  cat "$folder/app.log" >&2
  exit 1
  ;;
stop)
  session=$(cat "$folder/session")
  status=0
  if ! pid=$(lock_holder) || [ "$pid" != "$(cat "$folder/pid")" ]; then
    echo "The copy of the app beside the tests ended before them; its log:" >&2
    cat "$folder/app.log" >&2
    status=1
  fi
  kill -TERM -- "-$session" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 -- "-$session" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$session" 2>/dev/null || true
  rm -f "$folder/session"
  exit $status
  ;;
esac
echo "usage: $0 start FOLDER APP | stop FOLDER" >&2
exit 2

#!/usr/bin/env bash
# When building the application context fails, start-up writes the thread's report and a fixed
# line, opens no window and ends with status 101, before it ever looks for a display.
#   context_failure.sh ORVANE_SMOKE_BINARY
set -uo pipefail
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_STATE_HOME="$tmp/state" \
  XDG_CACHE_HOME="$tmp/cache" ORVANE_SMOKE_BREAK_CONTEXT=1 timeout 60 "$bin" > "$tmp/out" 2> "$tmp/err"
rc=$?
fail=0
[ "$rc" -eq 101 ] || { echo "FAIL exit status $rc (want 101)"; fail=1; }
grep -q "broken on purpose" "$tmp/err" || { echo "FAIL no report of the thread: $(cat "$tmp/err")"; fail=1; }
grep -qx "the generated application context failed during creation" "$tmp/err" ||
  { echo "FAIL no fixed line: $(cat "$tmp/err")"; fail=1; }
# The shell never started: no display was looked for, so no "启动失败".
if grep -q "启动失败" "$tmp/err"; then echo "FAIL reached the shell: $(cat "$tmp/err")"; fail=1; fi
[ -z "$(ls -A "$tmp/data")" ] || { echo "FAIL created: $(cd "$tmp/data" && find .)"; fail=1; }
[ "$fail" -eq 0 ] && echo "context failure: exit 101 with the fixed line, no window"
exit $fail

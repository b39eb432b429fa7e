#!/usr/bin/env bash
# A signal (Ctrl+C in the terminal, a logout, a plain kill) ends the program as closing its window
# does: status 0, the running FFmpeg job killed and its part file removed. The runs share their
# folders, and each counts itself in the page's local storage, which must outlive the program.
#   signal.sh ORVANE_SMOKE_BINARY SIGNAL_SCRIPT
set -uo pipefail
bin=$1
script=$2
. "$(dirname "$0")/isolate.sh"
mkdir -p "$tmp/jobs"
export ORVANE_SMOKE_FFMPEG=$(command -v ffmpeg) ORVANE_SMOKE_JOB_DEST=$tmp/jobs/out.mp4 ORVANE_SMOKE_SCRIPT=$script
fail=0
run=0
for sig in INT TERM HUP; do
  rm -f "$tmp/out" "$tmp/err" "$tmp/rc"
  # Inside the X server's session: start the program, wait for its job, then send the signal.
  xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- bash -c '
    "$1" > "$2/out" 2> "$2/err" &
    pid=$!
    for i in $(seq 600); do grep -q "^JOB " "$2/out" 2>/dev/null && break; sleep 0.1; done
    kill -s "$3" "$pid"
    wait "$pid"
    echo $? > "$2/rc"' signal-test "$bin" "$tmp" "$sig"
  rc=$(cat "$tmp/rc" 2>/dev/null)
  grep -q "^JOB RUNNING" "$tmp/out" || { echo "FAIL $sig: job did not start: $(grep '^JOB' "$tmp/out")"; fail=1; }
  [ "$rc" = 0 ] || { echo "FAIL $sig: exit status $rc (want 0)"; tail -5 "$tmp/err"; fail=1; }
  if [ -n "$(ls -A "$tmp/jobs")" ]; then echo "FAIL $sig: left after the signal: $(ls -A "$tmp/jobs")"; fail=1; fi
  left=$(running_with "$tmp/jobs/")
  if [ -n "$left" ]; then echo "FAIL $sig: FFmpeg still running"; kill $left; fail=1; fi
  grep -qx "RUNS BEFORE $run" "$tmp/out" ||
    { echo "FAIL $sig: local storage lost: $(grep '^RUNS' "$tmp/out") (want RUNS BEFORE $run)"; fail=1; }
  run=$((run + 1))
  rm -rf "$tmp/jobs"/*
done
[ "$fail" -eq 0 ] && echo "signals: INT, TERM and HUP close the window, exit 0, job stopped, part file removed"
exit $fail

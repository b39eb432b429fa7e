#!/usr/bin/env bash
# Without a display the program stops with "启动失败" and status 101, and start-up has created
# nothing in the data folder.   no_display.sh ORVANE_BINARY
set -uo pipefail
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_DOWNLOAD_DIR="$tmp/Downloads" "$bin" > "$tmp/out" 2> "$tmp/err"
rc=$?
fail=0
[ "$rc" -eq 101 ] || { echo "FAIL exit status $rc (want 101)"; fail=1; }
head -c 12 "$tmp/err" | grep -q "^启动失败" || { echo "FAIL report: $(cat "$tmp/err")"; fail=1; }
[ -z "$(ls -A "$tmp/data")" ] || { echo "FAIL created: $(cd "$tmp/data" && find .)"; fail=1; }
[ ! -e "$tmp/Downloads" ] || { echo "FAIL Downloads created"; fail=1; }
[ "$fail" -eq 0 ] && echo "no display: exit 101 with 启动失败, nothing created"
exit $fail

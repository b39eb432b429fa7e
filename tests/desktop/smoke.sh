#!/usr/bin/env bash
# Smoke test of the real window: runs orvane-smoke under Xvfb with its own data, Downloads and
# home folders, a tiny library video made by FFmpeg, and a stand-in system browser that records
# what it is asked to open.   smoke.sh ORVANE_SMOKE_BINARY SMOKE_SCRIPT
set -uo pipefail
bin=$1
script=$2
. "$(dirname "$0")/isolate.sh"
mkdir -p "$tmp/bin"
media=$XDG_DATA_HOME/app.orvane.studio/store/media
mkdir -p "$media/sub"
ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 \
  -c:v libvpx -b:v 200k -c:a libopus -shortest -f webm "$media/clip-1" || { echo "ffmpeg failed"; exit 1; }
cp "$media/clip-1" "$media/sub/clip-2"
# H.264/AAC in MP4, as exports and most imports are (library files carry no extension).
ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi -i sine=frequency=660:duration=2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart -f mp4 "$media/clip-3" ||
  { echo "ffmpeg failed"; exit 1; }

# The system browser: a desktop entry that is the default for http and https.
cat > "$tmp/bin/browser" <<EOS
#!/bin/sh
echo "\$1" >> "$tmp/opened"
EOS
chmod +x "$tmp/bin/browser"
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$XDG_DATA_HOME/applications/smoke-browser.desktop" <<EOS
[Desktop Entry]
Type=Application
Name=Smoke browser
Exec=$tmp/bin/browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOS
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<EOS
[Default Applications]
x-scheme-handler/http=smoke-browser.desktop
x-scheme-handler/https=smoke-browser.desktop
EOS
export PATH=$tmp/bin:/usr/bin:/bin

mkdir -p "$tmp/jobs"
export ORVANE_SMOKE_FFMPEG=$(command -v ffmpeg) ORVANE_SMOKE_JOB_DEST=$tmp/jobs/out.mp4
export ORVANE_SMOKE_SCRIPT=$script ORVANE_SMOKE_MEDIA=$media/clip-1 ORVANE_SMOKE_MEDIA_MP4=$media/clip-3 ORVANE_SMOKE_MEDIA_SUB=$media/sub/clip-2
xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "$bin" > "$tmp/out" 2> "$tmp/err"
rc=$?
grep -v "^CONSOLE" "$tmp/out" || true
fail=0
if [ "$rc" -ne 0 ]; then echo "FAIL exit status $rc (want 0)"; tail -20 "$tmp/err"; fail=1; fi
grep -qx "SMOKE OK" "$tmp/out" || { echo "FAIL page checks"; grep "^CONSOLE" "$tmp/out" | tail -20; fail=1; }
for i in $(seq 20); do [ -s "$tmp/opened" ] && break; sleep 0.1; done
opened=$(cat "$tmp/opened" 2>/dev/null)
if [ "$opened" != "https://example.com/smoke" ]; then echo "FAIL system browser got: '$opened'"; fail=1; fi
# Closing the window stopped the FFmpeg job and removed its part file.
if [ -n "$(ls -A "$tmp/jobs")" ]; then echo "FAIL left after close: $(ls -A "$tmp/jobs")"; fail=1; fi
left=$(running_with "$tmp/jobs/")
if [ -n "$left" ]; then echo "FAIL FFmpeg still running after close"; kill $left; fail=1; fi
# The data folder holds the store alone: the web view keeps its own storage in the state and
# cache folders.
inside=$(ls -A "$XDG_DATA_HOME/app.orvane.studio")
if [ "$inside" != "store" ]; then echo "FAIL in the data folder: $(echo $inside)"; fail=1; fi
for d in "$XDG_STATE_HOME/app.orvane.studio/webview" "$XDG_CACHE_HOME/app.orvane.studio/webview"; do
  [ -d "$d" ] || { echo "FAIL no web view folder $d"; fail=1; }
done
# Nothing in the store but the test's own media and what the page's own load and first save
# write (the store folders, the index and the library file), and no Downloads.
extra=$(cd "$XDG_DATA_HOME/app.orvane.studio" && find store -mindepth 1 | grep -v -x -e store/media \
  -e store/media/clip-1 -e store/media/clip-3 -e store/media/sub -e store/media/sub/clip-2 -e store/projects -e store/backups \
  -e store/quarantine -e store/index.db -e store/library.json)
if [ -n "$extra" ]; then echo "FAIL created in the store: $extra"; fail=1; fi
if [ -e "$XDG_DOWNLOAD_DIR" ]; then echo "FAIL Downloads created"; fail=1; fi
[ "$fail" -eq 0 ] && echo "smoke: all checks passed"
exit $fail

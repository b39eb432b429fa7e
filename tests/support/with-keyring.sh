#!/bin/sh
# Runs a test program against a private credential store, never the user's own:
#
#   with-keyring.sh unlocked PROGRAM [ARGS...]   a new D-Bus session with a fresh gnome-keyring,
#                                                unlocked
#   with-keyring.sh locked PROGRAM               three runs over one keyring: unlocked
#                                                (--gtest_filter=LockedBefore.*), then a new
#                                                session whose daemon is not unlocked (Locked.*),
#                                                then unlocked again (LockedAfter.*)
#   with-keyring.sh nobus PROGRAM [ARGS...]      no session bus at all (no address, no display,
#                                                an empty runtime folder)
#   with-keyring.sh stalled PROGRAM [ARGS...]    an unlocked keyring whose daemon is stopped
#                                                (SIGSTOP) while the program runs: every call
#                                                waits until the program gives up on it
#
# HOME and the XDG folders point into a temporary folder, so the keyring files (encrypted) land
# in $XDG_DATA_HOME/keyrings. The daemon is started explicitly: one that D-Bus activated at the
# first keyring call would print its control variables into the program's output.
set -eu
mode=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
export ORVANE_TEST_KEYRING="$mode"

session() {  # session unlock|start PROGRAM ARGS...
  how=$1
  shift
  dbus-run-session -- sh -c '
    if [ "$0" = unlock ]; then
      printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    fi
    gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    exec "$@"' "$how" "$@"
}

case "$mode" in
  unlocked)
    session unlock "$@"
    ;;
  locked)
    export ORVANE_TEST_KEYRING=locked-before
    session unlock "$@" --gtest_filter='LockedBefore.*'
    export ORVANE_TEST_KEYRING=locked
    session start "$@" --gtest_filter='Locked.*'
    export ORVANE_TEST_KEYRING=locked-after
    session unlock "$@" --gtest_filter='LockedAfter.*'
    ;;
  stalled)
    # The daemon keeps its bus name but answers nothing, like a keyring waiting on a prompt.
    # It is continued afterwards so that it sees the bus go and exits.
    dbus-run-session -- sh -c '
      printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
      gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
      pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "{print \$2}")
      [ -n "$pid" ] || { echo "with-keyring.sh: no keyring daemon on the bus" >&2; exit 2; }
      kill -STOP "$pid"
      rc=0
      "$@" || rc=$?
      kill -CONT "$pid"
      exit $rc' stalled "$@"
    ;;
  nobus)
    unset DBUS_SESSION_BUS_ADDRESS
    export XDG_RUNTIME_DIR="$tmp/empty-run"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    "$@"
    ;;
  *)
    echo "with-keyring.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac

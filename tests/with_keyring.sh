#!/bin/sh
# Runs the command given as arguments inside a private D-Bus session whose secret service is an unlocked
# gnome-keyring with a throw-away keyring folder. The command is run as given, never re-parsed by a shell.
set -eu
if [ "${VNT_TEST_SESSION_BUS:-}" != 1 ]; then
  export VNT_TEST_SESSION_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi
scratch="$(mktemp -d /tmp/vnt-keyring-XXXXXX)"
mkdir -m 0700 "$scratch/run"
# The daemon keeps its keyring under its own HOME; the unlock password on stdin creates the login keyring
# unlocked, so no prompt is ever shown. It is thrown away with the folder.
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
status=0
"$@" || status=$?
rm -rf "$scratch"
exit "$status"

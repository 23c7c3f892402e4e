#!/bin/sh
# The container's first process: the agent on the container's interface with the token the host mounted. It is
# not exec'd: as process 1 the agent would ignore the engine's SIGTERM, so this shell passes it on.
set -u
home="${HOME:-/home/ubuntu}"
# Run as another user (rootless podman's keep-id, docker's --user), the image's home is not writable.
[ -w "$home" ] || home="$(mktemp -d /tmp/vnt-home.XXXXXX)"
/opt/vantora/bin/vantora-worker agent --home "$home" --port 7700 --port-file "$home/.agent-port" \
  --token-file /run/vnt/token --container --idle-seconds 2592000 "$@" &
agent=$!
trap 'kill -TERM "$agent" 2>/dev/null' TERM INT
wait "$agent"
status=$?
# A signal ended the first wait; the second gives the agent's own status.
kill -0 "$agent" 2>/dev/null && { wait "$agent"; status=$?; }
exit "$status"

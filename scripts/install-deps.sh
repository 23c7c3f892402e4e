#!/usr/bin/env bash
# Installs every package the project needs and places DuckDB under .deps/duckdb and the S3 test server
# s3rver under .deps/s3rver. Idempotent: with everything present it makes no network call.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DUCKDB_VERSION="1.4.4"
DUCKDB_LIB_PKG="@duckdb/node-bindings-linux-x64@1.4.4-r.4"
DUCKDB_HDR_PKG="duckdb@1.4.4"
DUCKDB_DIR="${DUCKDB_ROOT:-$here/.deps/duckdb}"
S3RVER_VERSION="3.7.1"
S3RVER_DIR="$here/.deps/s3rver"

packages=(
  cmake g++ make pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-webengine-dev qt6-declarative-dev qt6-svg-dev qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtqml-workerscript
  libqt6sql6-sqlite libqt6sql6-psql libpq-dev libqt6sql6-mysql libqt6sql6-odbc libspdlog-dev libxlsxwriter-dev libquazip1-qt6-dev qtkeychain-qt6-dev
  qt6-websockets-dev openssl python3-boto3 nodejs
  python3-pandas postgresql xvfb
  libssl-dev dbus gnome-keyring libicu-dev libuchardet-dev
  python3-sklearn python3-nbformat
  # numpy and scikit-learn on Debian's reference BLAS fit and predict about ten times slower (a model build's
  # nearest neighbours most of all); this one takes its place through the alternatives.
  libopenblas0-pthread
  python3-dask python3-distributed python3-pyflakes libreoffice-calc-nogui python3-xlsxwriter
  podman runc mmdebstrap binutils
  python3-sqlalchemy python3-psycopg2 python3-openpyxl
  # a spreadsheet model's fit on one BLAS thread, so its formulas are the same wherever it runs
  python3-threadpoolctl
  # loaded runs of the suites and benchmarks (stress-ng --cpu N beside them)
  stress-ng
  # the worker's notebook server (Jupyter Notebook 6.4), for local-process workers
  python3-notebook
  # generated files for the differential test of loads and aggregations against pandas
  python3-hypothesis
)

SUDO=""
need_root() {
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; return 0; fi
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then SUDO="sudo"; return 0; fi
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; return 0; fi
  echo "install-deps: packages are missing and this script needs root or sudo to install them." >&2
  echo "install-deps: run it as root, or install sudo." >&2
  exit 1
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  need_root
  echo "install-deps: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

place_duckdb() {
  stamp="$DUCKDB_DIR/VERSION"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$DUCKDB_VERSION" ] \
     && [ -f "$DUCKDB_DIR/include/duckdb.h" ] && [ -f "$DUCKDB_DIR/lib/libduckdb.so" ]; then
    return 0
  fi

  echo "install-deps: placing DuckDB $DUCKDB_VERSION under $DUCKDB_DIR"
  ( cd "$tmp" && npm pack --silent "$DUCKDB_LIB_PKG" >/dev/null && npm pack --silent "$DUCKDB_HDR_PKG" >/dev/null )
  lib_tgz="$(ls "$tmp"/duckdb-node-bindings-linux-x64-*.tgz)"
  hdr_tgz="$(ls "$tmp"/duckdb-"$DUCKDB_VERSION".tgz)"
  mkdir -p "$tmp/lib" "$tmp/hdr" "$tmp/stage/include" "$tmp/stage/lib"
  tar -xzf "$lib_tgz" -C "$tmp/lib" package/libduckdb.so
  tar -xzf "$hdr_tgz" -C "$tmp/hdr" package/src/duckdb/src/include/duckdb.h
  mv "$tmp/lib/package/libduckdb.so" "$tmp/stage/lib/libduckdb.so"
  mv "$tmp/hdr/package/src/duckdb/src/include/duckdb.h" "$tmp/stage/include/duckdb.h"
  echo "$DUCKDB_VERSION" > "$tmp/stage/VERSION"
  mkdir -p "$(dirname "$DUCKDB_DIR")"
  rm -rf "$DUCKDB_DIR"
  mv "$tmp/stage" "$DUCKDB_DIR"
}

# The S3 server the bucket tests start (run by the system's node), with its dependencies.
place_s3rver() {
  local stamp="$S3RVER_DIR/VERSION"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$S3RVER_VERSION" ] \
     && [ -f "$S3RVER_DIR/node_modules/s3rver/bin/s3rver.js" ]; then
    return 0
  fi
  echo "install-deps: placing s3rver $S3RVER_VERSION under $S3RVER_DIR"
  local stage="$tmp/s3rver"
  mkdir -p "$stage"
  npm install --prefix "$stage" --no-audit --no-fund --ignore-scripts --omit=dev --no-package-lock --save-exact \
    "s3rver@$S3RVER_VERSION" >/dev/null
  echo "$S3RVER_VERSION" > "$stage/VERSION"
  mkdir -p "$(dirname "$S3RVER_DIR")"
  rm -rf "$S3RVER_DIR"
  mv "$stage" "$S3RVER_DIR"
}

# podman as root raises a container's open-file and process limits by default (to 1048576 and the machine's
# pid_max); a machine that refuses raised limits (no CAP_SYS_RESOURCE, as in some VMs: "error setting rlimit ...
# operation not permitted") then starts no container at all ("--ulimit host" too; only values under the engine's
# own limits pass, which podman sets for itself and the application cannot know). A
# one-file container is run in a private storage with the machine's own configuration; only when it is refused
# for that reason is the drop-in below installed, which leaves the containers the limits of the engine's own
# processes (the machine's, never raised). Its isolation (namespaces, cgroups, seccomp, capabilities) is unchanged.
CONTAINERS_DROPIN=/etc/containers/containers.conf.d/50-vantora-limits.conf
probe_podman() {
  local dir="$1"
  podman --root "$dir/store" --runroot "$dir/run" --tmpdir "$dir/tmp" --storage-driver vfs --events-backend none \
    "${@:2}"
}
check_container_limits() {
  command -v podman >/dev/null 2>&1 || return 0
  [ -f "$CONTAINERS_DROPIN" ] && return 0
  # Cheap first: where the limits can be raised the engine's defaults work.
  local pid_max; pid_max="$(cat /proc/sys/kernel/pid_max 2>/dev/null || echo 4194304)"
  if prlimit --nofile=1048576:1048576 --nproc="$pid_max:$pid_max" true 2>/dev/null; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: this machine refuses raised resource limits; run this script as root once so podman can start containers"
    return 0
  fi
  local dir="$tmp/podman-probe" out
  mkdir -p "$dir/root/bin" "$dir/root/lib64" "$dir/root/lib/x86_64-linux-gnu"
  cp /bin/true "$dir/root/bin/"
  for lib in $(ldd /bin/true | awk '$3 ~ /^\// {print $3}'); do cp -L "$lib" "$dir/root/lib/x86_64-linux-gnu/"; done
  cp -L /lib64/ld-linux-x86-64.so.2 "$dir/root/lib64/"
  tar -C "$dir/root" -cf "$dir/root.tar" .
  run_probe() { probe_podman "$dir" run --rm --network none --pull never localhost/vnt-probe:1 /bin/true 2>&1; }
  if ! probe_podman "$dir" import -q "$dir/root.tar" localhost/vnt-probe:1 >/dev/null 2>&1; then
    echo "install-deps: podman does not answer here; containers are not checked"; return 0
  fi
  if out="$(run_probe)"; then probe_podman "$dir" rmi -a -f >/dev/null 2>&1 || true; return 0; fi
  if ! grep -qi "rlimit" <<<"$out"; then
    echo "install-deps: podman cannot start a container here: $(tail -1 <<<"$out")"
    probe_podman "$dir" rmi -a -f >/dev/null 2>&1 || true; return 0
  fi
  echo "install-deps: this machine refuses raised container limits; installing $CONTAINERS_DROPIN (default_ulimits = [])"
  mkdir -p "$(dirname "$CONTAINERS_DROPIN")"
  printf '%s\n' "# Installed by Vantora's scripts/install-deps.sh: this machine refuses the raised open-file and process" \
    "# limits podman gives containers by default, so containers keep the engine's own limits instead." \
    "[containers]" "default_ulimits = []" >"$CONTAINERS_DROPIN.part"
  mv "$CONTAINERS_DROPIN.part" "$CONTAINERS_DROPIN"
  if ! out="$(run_probe)"; then echo "install-deps: podman still cannot start a container here: $(tail -1 <<<"$out")"; fi
  probe_podman "$dir" rmi -a -f >/dev/null 2>&1 || true
}

place_duckdb
place_s3rver
check_container_limits

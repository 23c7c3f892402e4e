#!/usr/bin/env bash
# Builds the worker image vantora/worker:<version> from Debian 12 packages and this build's agent, services and
# DuckDB, with podman or docker (whichever answers), and saves it as <build>/image/vantora-worker-<version>.tar.
# The podman build uses a private configuration and storage under <build>/image; the saved image is then loaded
# into the engine's own storage (where the application looks), unless VNT_IMAGE_LOAD=0.
#   scripts/build-image.sh BUILD_DIR [--if-stale]
# --if-stale: only when no engine is needed to answer; says so in one line and succeeds when none answers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
if_stale="${2:-}"
out="$build/image"
bin="$build/vantora"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "image: no version in $build/CMakeCache.txt" >&2; exit 1; }
ref="vantora/worker:$version"
archive="$out/vantora-worker-$version.tar"
say() { echo "image: $*"; }

# Debian packages: the Python modules the agent's children import, and every library the two programs link.
python_packages=(python3 python3-pandas python3-numpy python3-sklearn python3-joblib python3-boto3 python3-dask
                 python3-distributed python3-nbformat python3-xlsxwriter python3-notebook libopenblas0-pthread)
# The database drivers the worker's relational sources load at run time (not linked, so ldd does not see them).
driver_packages=(libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-mysql ca-certificates)

engine=""
private_podman() {
  mkdir -p "$out/conf" "$out/net"
  cat >"$out/conf/containers.conf" <<CONF
[containers]
default_ulimits = []
[engine]
runtime = "runc"
lock_type = "file"
tmp_dir = "$out/tmp"
[network]
network_config_dir = "$out/net"
CONF
  cat >"$out/conf/storage.conf" <<CONF
[storage]
driver = "overlay"
graphroot = "$out/store"
runroot = "$out/run"
CONF
  CONTAINERS_CONF="$out/conf/containers.conf" CONTAINERS_STORAGE_CONF="$out/conf/storage.conf" podman "$@"
}
# podman is asked with the private configuration, so nothing of the machine's own storage is touched before the load.
if command -v podman >/dev/null 2>&1 && timeout 60 bash -c "$(declare -f private_podman); out='$out' private_podman info" >/dev/null 2>&1; then
  engine=podman
elif command -v docker >/dev/null 2>&1 && timeout 30 docker info >/dev/null 2>&1; then
  engine=docker
fi
if [ -z "$engine" ]; then
  if [ "$if_stale" = "--if-stale" ]; then say "no container engine answers (podman or docker): the worker image is not built"; exit 0; fi
  echo "image: no container engine answers (podman or docker)" >&2; exit 1
fi

in_engine() {
  if [ "$engine" = podman ]; then podman image exists "$ref"; else docker image inspect "$ref" >/dev/null 2>&1; fi
}
newest_input() { stat -c %Y "$bin/vantora-worker" "$bin/vantora-stubsvc" "$here/scripts/image/"* "$0" | sort -n | tail -1; }
load() {
  say "loading $ref into $engine's storage"
  "$engine" load -q -i "$archive" >/dev/null
}
# One build at a time per build folder (a suite may ask while `make test` builds).
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
if [ "$if_stale" = "--if-stale" ] && [ -f "$archive" ] && [ "$(stat -c %Y "$archive")" -ge "$(newest_input)" ]; then
  [ "${VNT_IMAGE_LOAD:-1}" = 0 ] || in_engine || load
  exit 0
fi

start=$(date +%s)
mkdir -p "$out"
# The package owning a linked library (dpkg knows /usr/lib or /lib, whichever the package shipped).
owner() { local p; p="$(readlink -f "$1")"; dpkg -S "$p" 2>/dev/null || dpkg -S "/usr$p" 2>/dev/null || dpkg -S "${p#/usr}"; }
mapfile -t lib_packages < <(ldd "$bin/vantora-worker" "$bin/vantora-stubsvc" | awk '$3 ~ /^\// {print $3}' \
  | grep -v libduckdb | sort -u | while read -r lib; do owner "$lib"; done | cut -d: -f1 | sort -u)
packages="$(printf '%s,' "${python_packages[@]}" "${driver_packages[@]}" "${lib_packages[@]}")"
base_id="$( (printf '%s' "$packages"; cat "$here/scripts/image/base-hook.sh") | sha256sum | cut -c1-16)"
base_tar="$out/base-$base_id.tar"
if [ ! -f "$base_tar" ]; then
  say "making the Debian 12 base ($(echo "${packages%,}" | tr ',' ' '))"
  rm -f "$out"/base-*.tar
  # No recommends, documentation, manuals or locales; the byte-compiled Python stays (the agent's user could
  # not write it). The hook adds the agent's user and purges what only building needs.
  VNT_BASE_HOOK="$here/scripts/image/base-hook.sh" mmdebstrap --quiet --variant=apt --aptopt='APT::Install-Recommends "false"' --include="${packages%,}" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    --dpkgopt='path-exclude=/usr/share/info/*' \
    --customize-hook='"$VNT_BASE_HOOK" "$1"' \
    bookworm "$out/base-$base_id.part.tar" http://deb.debian.org/debian
  mv "$out/base-$base_id.part.tar" "$base_tar"
fi

ctx="$out/context"
rm -rf "$ctx"; mkdir -p "$ctx"
cp "$bin/vantora-worker" "$bin/vantora-stubsvc" "$here/scripts/image/entry.sh" "$ctx/"
cp -L "$here/.deps/duckdb/lib/libduckdb.so" "$ctx/"
strip --strip-debug "$ctx/vantora-worker" "$ctx/vantora-stubsvc"

say "building $ref with $engine"
run_engine() { if [ "$engine" = podman ]; then private_podman "$@"; else docker "$@"; fi; }
base_ref="localhost/vantora/worker-base:$base_id"
if [ "$engine" = podman ]; then has_base() { private_podman image exists "$base_ref"; }
else has_base() { docker image inspect "$base_ref" >/dev/null 2>&1; }; fi
has_base || run_engine import "$base_tar" "$base_ref" >/dev/null
run_engine build -q --build-arg BASE="$base_ref" --build-arg VERSION="$version" -f "$here/scripts/image/Containerfile" \
  -t "$ref" "$ctx" >/dev/null
rm -f "$archive.part"
if [ "$engine" = podman ]; then
  private_podman save -q --format docker-archive -o "$archive.part" "$ref"
  # Older versions leave the private storage; the base stays for the next build.
  private_podman images --format '{{.Repository}}:{{.Tag}}' | grep '^localhost/vantora/worker:' | grep -v ":$version\$" \
    | xargs -r -n1 env CONTAINERS_CONF="$out/conf/containers.conf" CONTAINERS_STORAGE_CONF="$out/conf/storage.conf" podman rmi -f >/dev/null || true
else
  docker save -o "$archive.part" "$ref"
fi
mv "$archive.part" "$archive"
rm -rf "$ctx"
[ "${VNT_IMAGE_LOAD:-1}" = 0 ] || load
say "$ref built in $(( $(date +%s) - start )) s ($(du -m "$archive" | cut -f1) MiB)"

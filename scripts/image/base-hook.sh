#!/bin/sh
# mmdebstrap's customize hook for the worker image's base; $1 is the new root file system.
set -eu
root="$1"
# The agent's own user (never root). Its home is the worker's home under the one name the application gives it
# (/home/ubuntu), so a path from the explorer names the same file in a notebook's kernel.
chroot "$root" groupadd -g 10001 vnt
chroot "$root" useradd -u 10001 -g 10001 -m -d /home/ubuntu -s /usr/sbin/nologin vnt
# Needed to build, never at run time, yet dragged in by dependencies: scipy's compiler (pythran, with gcc, boost
# and Python's headers) and Mesa's drivers behind Qt Gui, which the agent never draws with. Half the base's size.
build_only='^(python3-pythran|libxsimd-dev|libboost[0-9.]*-dev|gcc|g\+\+|gcc-12|g\+\+-12|cpp|cpp-12|libgcc-12-dev'
build_only="$build_only"'|libstdc\+\+-12-dev|libc6-dev|linux-libc-dev|libc-dev-bin|libcrypt-dev|libnsl-dev|libtirpc-dev'
build_only="$build_only"'|rpcsvc-proto|python3-dev|python3.11-dev|libpython3-dev|libpython3.11-dev|libexpat1-dev|zlib1g-dev'
build_only="$build_only"'|libgl1-mesa-dri|libllvm15|libz3-4|libdrm-amdgpu1|libdrm-nouveau2|libdrm-radeon1|libdrm-intel1)$'
chroot "$root" dpkg-query -W -f '${Package}\n' | grep -E "$build_only" \
  | xargs -r chroot "$root" dpkg --purge --force-depends >/dev/null 2>&1
rm -rf "$root"/var/lib/apt/lists/* "$root"/var/cache/apt/*

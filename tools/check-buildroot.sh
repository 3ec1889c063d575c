#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package built as Debian's build daemons build it: in a fresh minimal Debian 12 root
# (build-essential and nothing more) with only the Build-Depends installed, by a user who is
# not root. Catches a package that the build-time tests need and Build-Depends does not list.
# As root, with Debian's archive reachable:
#   check-buildroot.sh [FOLDER]      (default /tmp/quennet-build-root)
set -euo pipefail
source "$(dirname "$0")/deps.sh"
cd "$quennet_root"
[ "$(id -u)" -eq 0 ] || { echo "The build root is made and entered as root." >&2; exit 1; }
quennet_install_missing mmdebstrap
folder=$(realpath -m "${1:-${TMPDIR:-/tmp}/quennet-build-root}")
root=$folder/chroot
rm -rf "$folder"
mkdir -p "$folder"
start=$SECONDS

echo "-- a minimal Debian 12 root in $root"
mmdebstrap --quiet --variant=buildd bookworm "$root" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" >"$folder/mmdebstrap.log" 2>&1 ||
    { tail -n 40 "$folder/mmdebstrap.log"; exit 1; }

version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
mkdir -p "$root/build"
git archive --format=tar --prefix="quennet-$upstream/" HEAD -- . ':(exclude)debian' |
    gzip -n -9 >"$root/build/quennet_$upstream.orig.tar.gz"
tar -xzf "$root/build/quennet_$upstream.orig.tar.gz" -C "$root/build"
git archive --format=tar HEAD debian | tar -xf - -C "$root/build/quennet-$upstream"
chroot "$root" useradd --create-home builder
chroot "$root" chown -R builder: /build

# The root's own /proc, /dev and /dev/pts, in a mount namespace that takes them away at the end.
echo "-- the Build-Depends, then dpkg-buildpackage as a user (log in $folder/build.log)"
unshare --mount --fork -- bash -euo pipefail -c '
    root=$1 source=$2
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs tmpfs "$root/dev/shm"
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -qq update
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-install-recommends \
        build-dep "$source" >/dev/null
    chroot "$root" runuser -u builder -- env -i PATH=/usr/bin:/bin HOME=/home/builder \
        sh -c "cd $source && DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -us -uc"
' check-buildroot "$root" "/build/quennet-$upstream" >"$folder/build.log" 2>&1 ||
    { grep -E -A 30 '\*\*\*(Failed|Timeout|Exception)' "$folder/build.log" | head -n 300
      tail -n 40 "$folder/build.log"; echo "the build in the minimal root failed" >&2; exit 1; }
grep -E '^[0-9]+% tests passed|tests failed out of' "$folder/build.log" || true
ls "$root/build"/*.deb
echo "built in the minimal root in $((SECONDS - start)) s"

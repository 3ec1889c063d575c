#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI's install check, as root: builds the Debian package from the tracked files with
# dpkg-buildpackage, twice in two folders to see that the build is reproducible, checks it with
# lintian, installs it with apt-get, tries the installed program from a fresh home folder, and
# purges the package again, leaving the machine as it was.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
cd "$quennet_root"
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=300)

if [ "$(id -u)" -ne 0 ]; then
    echo "The install check installs a package: run it as root." >&2
    exit 1
fi
if dpkg-query -W -f='${Status}' quennet 2>/dev/null | grep -q 'ok installed'; then
    echo "quennet is installed on this machine already; the install check would replace it." >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The package's dates come from the last commit, so that a rebuild of it is byte for byte the
# same.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
# build_package FOLDER [DEB_BUILD_OPTIONS...]: the tracked files copied into FOLDER/quennet and
# built there; the packages land in FOLDER.
build_package() {
    local folder=$1
    shift
    mkdir -p "$folder/quennet"
    git ls-files -z --cached --others --exclude-standard | tar --null -cf - -T - |
        tar -xf - -C "$folder/quennet"
    (cd "$folder/quennet" &&
        DEB_BUILD_OPTIONS="parallel=$(nproc) $*" dpkg-buildpackage -us -uc -b >../build.log 2>&1) ||
        { tail -n 60 "$folder/build.log"; echo "dpkg-buildpackage failed in $folder" >&2; exit 1; }
}
echo "-- dpkg-buildpackage"
build_package "$work/first"
# Another folder, and without the tests, which build nothing that goes into the package.
build_package "$work/second/elsewhere" nocheck
for deb in "$work"/first/*.deb; do
    cmp "$deb" "$work/second/elsewhere/${deb##*/}" ||
        { echo "${deb##*/} differs between two builds of one commit" >&2; exit 1; }
done
echo "reproducible: $(cd "$work/first" && ls ./*.deb | tr '\n' ' ')"
debs=("$work"/first/quennet_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no package was built" >&2; exit 1; }
[ -f "$work"/first/quennet-dbgsym_*.deb ] || { echo "no -dbgsym package was built" >&2; exit 1; }

echo "-- lintian"
# As root lintian says so first; that line is no finding.
tags=$(lintian -I -E --pedantic "$work"/first/quennet_*.changes 2>&1 |
    grep -vx 'running with root privileges is not recommended!' || true)
[ -z "$tags" ] || { echo "$tags"; echo "lintian has something to say" >&2; exit 1; }

home=$(mktemp -d)
radio_pid=
cleanup() {
    [ -n "$radio_pid" ] && kill "$radio_pid" 2>/dev/null && wait "$radio_pid" 2>/dev/null
    rm -rf "$home" "$work"
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge quennet >/dev/null
    ! dpkg-query -W -f='${Status}' quennet 2>/dev/null | grep -q 'ok installed'
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "${debs[0]}" >/dev/null
echo "installed ${debs[0]##*/}"

# No window system at all for the command line.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM quennet --version)
[ "$version" = "quennet $(dpkg-deb -f "${debs[0]}" Version)" ] || { echo "--version: $version" >&2; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM quennet --help | grep -q '^Usage: quennet' ||
    { echo "--help gives no usage" >&2; exit 1; }
wrong=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM quennet --bogus 2>&1) && status=0 || status=$?
[ "$status" -eq 2 ] && [ "$wrong" = "quennet: Unknown option 'bogus'." ] ||
    { echo "--bogus: exit $status, $wrong" >&2; exit 1; }
desktop-file-validate /usr/share/applications/org.quennet.Quennet.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.quennet.Quennet.metainfo.xml >/dev/null

# Offscreen from a fresh home: the virtual radio pinned in the home's configuration folder is
# the port the installed program opens.
started=$home/started
touch "$started"
ini=$home/.config/Quennet/Ostrel.ini
# The radio pins into an existing folder only.
mkdir -p "${ini%/*}"
HOME=$home quennet-virtual-radio --pin-ini "$ini" </dev/null >"$home/radio.out" &
radio_pid=$!
for _ in $(seq 150); do [ -s "$home/radio.out" ] && break; sleep 0.1; done
device=$(head -n 1 "$home/radio.out")
[ -n "$device" ] || { echo "quennet-virtual-radio did not start" >&2; exit 1; }
HOME=$home XDG_CONFIG_HOME= QT_QPA_PLATFORM=offscreen quennet &
quennet_pid=$!
opened=
for _ in $(seq 150); do
    if ls -l "/proc/$quennet_pid/fd" 2>/dev/null | grep -q -- "-> $device\$"; then opened=1; break; fi
    sleep 0.1
done
kill -TERM "$quennet_pid"
status=0
wait "$quennet_pid" || status=$?
[ -n "$opened" ] || { echo "the installed program did not open the port pinned in $ini" >&2; exit 1; }
[ "$status" -eq 0 ] || { echo "the installed program ended with $status on SIGTERM" >&2; exit 1; }
kill "$radio_pid"
wait "$radio_pid" 2>/dev/null || true
radio_pid=

# Under Xvfb, an address typed into the window lands in the home's settings file.
python3 tests/e2e/desktop_e2e.py --quennet /usr/bin/quennet --radio /usr/bin/quennet-virtual-radio installed

stray=$(find /usr -name Ostrel.ini -newer "$started")
[ -z "$stray" ] || { echo "settings landed under /usr: $stray" >&2; exit 1; }
echo "install check passed"

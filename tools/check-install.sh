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

# The packages and the build logs are kept in build-package/ of the source tree: a failed
# build's log is there to read.
work=$quennet_root/build-package
rm -rf "$work"
mkdir -p "$work"
# The package's dates come from the last commit, so that a rebuild of it is byte for byte the
# same.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
# The upstream tarball, as a release is cut from its tag: the committed tree without debian/.
orig=$work/quennet_$upstream.orig.tar.gz
git archive --format=tar --prefix="quennet-$upstream/" HEAD -- . ':(exclude)debian' |
    gzip -n -9 >"$orig"
# The failing tests' own output from a ctest log run with --output-on-failure, and its end.
show_failure() {
    awk '/\*\*\*(Failed|Timeout|Exception|Not Run)/ { show = 1 }
         /^ *[0-9]+\/[0-9]+ Test +#/ && !/\*\*\*/ { show = 0 }
         /^ +Start +[0-9]+:/ { show = 0 }
         show' "$1" | head -n 400
    echo "..."
    tail -n 40 "$1"
}
# build_package FOLDER [DEB_BUILD_OPTIONS...]: the source package (the upstream tarball with
# debian/ beside it) unpacked in FOLDER and built there with dpkg-buildpackage; the packages
# land in FOLDER, and its log is FOLDER/build.log. The build's steps are shown as they come.
build_package() {
    local folder=$1 start=$SECONDS
    shift
    mkdir -p "$folder"
    cp "$orig" "$folder/"
    tar -xzf "$orig" -C "$folder"
    git archive --format=tar HEAD debian | tar -xf - -C "$folder/quennet-$upstream"
    echo "   building in $folder${*:+ ($*)}, log in $folder/build.log"
    if ! (cd "$folder/quennet-$upstream" &&
        DEB_BUILD_OPTIONS="parallel=$(nproc) $*" dpkg-buildpackage -us -uc 2>&1 |
        tee ../build.log | grep --line-buffered -E '^ +(dh_auto_[a-z]+|dh_[a-z]+deb|debian/rules override_dh_[a-z_]+)\b' |
            sed -u 's/^ */   /'
        exit "${PIPESTATUS[0]}"); then
        show_failure "$folder/build.log"
        echo "dpkg-buildpackage failed in $folder: its log is $folder/build.log" >&2
        exit 1
    fi
    echo "   built in $((SECONDS - start)) s"
}
echo "-- dpkg-buildpackage, with the package's tests"
build_package "$work/first"
echo "-- dpkg-buildpackage again, in another folder and without the tests, which build nothing that goes into the package"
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
cleanup() {
    rm -rf "$home"
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge quennet >/dev/null
    ! dpkg-query -W -f='${Status}' quennet 2>/dev/null | grep -q 'ok installed'
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install "${debs[0]}" >/dev/null
echo "installed ${debs[0]##*/}"

# What the package's own test (autopkgtest) tries, here on the installed package.
started=$home/started
touch "$started"
AUTOPKGTEST_TMP=$home bash debian/tests/smoke

# Under Xvfb, an address typed into the window lands in the home's settings file.
python3 tests/e2e/desktop_e2e.py --quennet /usr/bin/quennet --radio /usr/bin/quennet-virtual-radio installed

stray=$(find /usr -name Ostrel.ini -newer "$started")
[ -z "$stray" ] || { echo "settings landed under /usr: $stray" >&2; exit 1; }
echo "install check passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The install tree, checked without installing anything on this machine: `cmake --install`
# into a staging folder, the validators on the desktop entry and the metainfo, the icons and
# the manual pages. The Debian package itself is built and checked by tools/check-install.sh.
#   check_package.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

app=org.quennet.Quennet
expected=(
    usr/bin/quennet
    usr/bin/quennet-virtual-radio
    usr/share/applications/$app.desktop
    usr/share/metainfo/$app.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app.svg
    usr/share/man/man1/quennet.1.gz
    usr/share/man/man1/quennet-virtual-radio.1.gz
    usr/share/doc/quennet/README
    usr/share/doc/quennet/LICENSE
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app.png")
done

echo "-- cmake --install"
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log"
for file in "${expected[@]}"; do
    [ -f "$work/root/$file" ] || fail "cmake --install did not put $file"
done
desktop-file-validate "$work/root/usr/share/applications/$app.desktop" || fail "desktop-file-validate"
# With the network too: the metainfo names no address that could fail to answer.
for net in --no-net ""; do
    appstreamcli validate $net "$work/root/usr/share/metainfo/$app.metainfo.xml" ||
        fail "appstreamcli validate $net"
done
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
    "$work/root/usr/share/metainfo/$app.metainfo.xml" || fail "the metainfo names no licence"
cmp -s "$work/root/usr/share/doc/quennet/LICENSE" /usr/share/common-licenses/GPL-3 ||
    fail "LICENSE is not the GPL version 3"
for size in 16 22 24 32 48 64 128 256; do
    png=$work/root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png
    # A PNG holds its width and height as big-endian words at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3 * 256 + $4 "x" $7 * 256 + $8}')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
for page in quennet quennet-virtual-radio; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \
        "$work/root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done

echo "-- the installed program"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/root/usr/bin/quennet" --version)
# The program's version is the upstream part of the Debian one (1.2.0 of 1.2.0-1).
debian=$(dpkg-parsechangelog -l "$(dirname "$0")/../../debian/changelog" -S Version)
[ "$version" = "quennet ${debian%-*}" ] ||
    fail "--version says '$version', not the upstream part of the Debian changelog's $debian"
echo "PASS"

#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The install tree and the Debian package, checked without installing anything on this
# machine: the validators on the desktop entry and the metainfo, `cmake --install` into a
# staging folder, and the package built by CPack into a folder of its own, then lintian.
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
    usr/share/doc/quennet/copyright
    usr/share/doc/quennet/changelog.gz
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
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$app.metainfo.xml" ||
    fail "appstreamcli validate"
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

echo "-- cpack"
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" ||
    { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/deb/quennet_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${debs[*]}"
deb=${debs[0]}
echo "$deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for file in "${expected[@]}"; do
    grep -qx "$file" <<<"$contents" || fail "the package lacks $file"
done
outside=$(grep -v '^usr/' <<<"$contents" || true)
[ -z "$outside" ] || fail "the package puts files outside /usr: $outside"
! grep -qi 'ostrel\.ini' <<<"$contents" || fail "the package ships a settings file"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libqt6serialport6 libc6 qt6-qpa-plugins; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = quennet ] || fail "the package is not named quennet"

echo "-- lintian"
lintian --fail-on error,warning "$deb" || fail "lintian"

echo "-- the packaged program, unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
for binary in quennet quennet-virtual-radio; do
    file "$work/unpacked/usr/bin/$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/unpacked/usr/bin/quennet" --version)
[ "$version" = "quennet $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
echo "PASS"

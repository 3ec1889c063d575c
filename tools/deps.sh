# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by run.sh and test.sh: installs the Debian packages the build and the tests need.
# As root it installs what is missing; otherwise it prints the exact command and stops.
# run.sh installs what building and running need, test.sh adds what the tests need.

quennet_build_packages=(
    cmake g++ make pkg-config git
    qt6-base-dev qt6-serialport-dev
    libsimpleini-dev libbenchmark-dev
)

quennet_run_packages=(
    qt6-qpa-plugins qt6-wayland
    socat
)

quennet_test_packages=(
    xvfb xdotool xclip x11-utils minicom
    python3 imagemagick
    dpkg-dev debhelper file man-db lintian desktop-file-utils appstream
    ser2net weston
    dbus-daemon at-spi2-core python3-pyatspi
    orca speech-dispatcher speech-dispatcher-audio-plugins libao4 openbox espeak-ng
    libhamlib-utils flrig grig
    nftables util-linux iproute2 strace
)

quennet_install_missing() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them as root with:" >&2
        echo "apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
    # Debian's ser2net serves the machine's serial ports from boot on; the tests run their own.
    if [[ " ${missing[*]} " == *" ser2net "* ]] && [ -d /run/systemd/system ]; then
        systemctl disable --now ser2net.service
    fi
}

quennet_build() {
    local dir=$1
    shift
    cmake -S "$quennet_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$(nproc)"
}

quennet_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

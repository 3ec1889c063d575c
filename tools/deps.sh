# Sourced by run.sh and test.sh: installs the Debian packages the build and the tests need.
# As root it installs what is missing; otherwise it prints the exact command and stops.

quennet_packages=(
    cmake g++ make pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins
    libsimpleini-dev libbenchmark-dev
    socat xvfb xdotool xclip x11-utils minicom
    python3 imagemagick
    dpkg-dev file man-db lintian desktop-file-utils appstream
    ser2net weston qt6-wayland
    dbus-daemon at-spi2-core python3-pyatspi
    orca speech-dispatcher speech-dispatcher-audio-plugins libao4 openbox
    libhamlib-utils
)

quennet_install_missing() {
    local missing=() pkg
    for pkg in "${quennet_packages[@]}" "$@"; do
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
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

quennet_build() {
    local dir=$1
    shift
    cmake -S "$quennet_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir" -j "$(nproc)"
}

quennet_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

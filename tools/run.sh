#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything, and starts the program talking to the virtual
# radio: the radio runs in the background for as long as the program does, COM1 in the
# Ostrel.ini beside the program is pinned to it and COM2 to COM16 to no-device-N, where no
# device is (no device of the machine is opened); what they held comes back when the radio
# exits.
#   bash tools/run.sh [virtual-radio options]   for example --echo or --transceive 5
#   bash tools/run.sh --real                    no virtual radio, settings left alone
# QUENNET_REAL_RADIO=1 does the same as --real.
set -euo pipefail
source "$(dirname "$0")/deps.sh"

real=${QUENNET_REAL_RADIO:-0}
radio_args=()
for arg in "$@"; do
    case $arg in
    --real) real=1 ;;
    *) radio_args+=("$arg") ;;
    esac
done

quennet_install_missing "${quennet_build_packages[@]}" "${quennet_run_packages[@]}"
quennet_build "$quennet_root/build"
build=$quennet_root/build

if [ "$real" = 1 ]; then
    exec "$build/quennet"
fi

tmp=$(mktemp -d)
"$build/tools/virtual-radio" --pin-ini "$build/Ostrel.ini" --pin-others "${radio_args[@]}" >"$tmp/radio.out" &
radio_pid=$!
trap 'kill "$radio_pid" 2>/dev/null || true; wait "$radio_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM

# The radio prints its device once it is ready and the settings file is pinned.
for _ in $(seq 100); do
    [ -s "$tmp/radio.out" ] && break
    kill -0 "$radio_pid" 2>/dev/null || { echo "The virtual radio did not start." >&2; exit 1; }
    sleep 0.1
done
device=$(head -n 1 "$tmp/radio.out")
[ -n "$device" ] || { echo "The virtual radio did not start." >&2; exit 1; }
echo "Virtual radio on $device, pinned as COM1 in $build/Ostrel.ini (COM2 to COM16 to no device)"

status=0
"$build/quennet" || status=$?
exit "$status"

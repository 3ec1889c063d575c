#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
quennet_install_missing "${quennet_build_packages[@]}" "${quennet_run_packages[@]}" \
    "${quennet_test_packages[@]}"
quennet_build "$quennet_root/build"
cd "$quennet_root/build"
ctest --output-on-failure -j "$(nproc)" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
quennet_install_missing
quennet_build "$quennet_root/build"
exec "$quennet_root/build/quennet"

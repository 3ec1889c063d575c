#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The suite as a user who is not root, right after root ran it on the same machine: nothing that
# root's run left behind (in /tmp, in the lock folders) may fail a user's. As root; the source
# tree, built already, is lent to the user (QUENNET_TEST_USER, default quennet-ci, made if
# missing) for the run and given back to its owner after it. Arguments go to ctest.
set -euo pipefail
source "$(dirname "$0")/deps.sh"
[ "$(id -u)" -eq 0 ] || { echo "Run it as root: it lends the tree to another user." >&2; exit 1; }
user=${QUENNET_TEST_USER:-quennet-ci}
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
runuser -u "$user" -- test -x "$quennet_root" ||
    { echo "$user cannot reach $quennet_root: a folder above it is closed to others" >&2; exit 1; }
owner=$(stat -c %u:%g "$quennet_root")
trap 'chown -R "$owner" "$quennet_root"' EXIT
chown -R "$user:" "$quennet_root"
# A user's environment: no sbin folders on the PATH, a home of its own.
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin bash "$quennet_root/tools/test.sh" "$@"

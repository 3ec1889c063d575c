#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test with lock folders of its own: in a mount namespace of its own, a fresh tmpfs on
# /run/lock (and on /var/lock where that is a folder, not a link), so that the test neither
# reads the machine's locks nor leaves any there. Where no namespace can be had (not root, a
# container without the right), the test runs as it is, on the machine's folders.
#     private-lock-folders.sh PROGRAM [ARGUMENT...]
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
    unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private sh -c '
        for folder in /run/lock /var/lock; do
            if [ -d "$folder" ] && [ ! -L "$folder" ]; then
                mount -t tmpfs -o mode=1777,size=4m quennet-locks "$folder" || exit 125
            fi
        done
        exec "$@"' sh "$@"
fi
exec "$@"

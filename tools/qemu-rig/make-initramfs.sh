#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make-initramfs.sh KERNEL_VERSION OUT: a small initramfs for the rig. Static busybox, the
# modules for 9p over virtio, the USB serial adapter and the guest's control port, and an
# init that mounts the machine's root read only and runs the script the kernel line names.
set -euo pipefail
# modinfo lives in /usr/sbin, which a user's PATH leaves out.
export PATH=$PATH:/usr/sbin:/sbin
command -v modinfo >/dev/null || { echo "no modinfo (install kmod)" >&2; exit 1; }
version=$1
out=$2
modules=/lib/modules/$version
[ -d "$modules" ] || { echo "no $modules (install the linux-image package)" >&2; exit 1; }
[ -x /bin/busybox ] || { echo "no /bin/busybox (install busybox-static)" >&2; exit 1; }
file -L /bin/busybox | grep -q 'statically linked' || { echo "/bin/busybox is not static" >&2; exit 1; }

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{bin,dev,proc,sys,root,modules}
cp /bin/busybox "$tree/bin/busybox"

# Each wanted module after the ones it needs, as modules.dep lists them.
declare -A loaded=()
order=()
add() {
    local name=$1 path deps dep
    path=$(modinfo -k "$version" -n "$name" 2>/dev/null) || return 0
    case $path in /*) ;; *) return 0 ;; esac # built in
    [ -n "${loaded[$path]:-}" ] && return 0
    deps=$(modinfo -k "$version" -F depends "$name" | tr ',' ' ')
    for dep in $deps; do add "$dep"; done
    loaded[$path]=1
    order+=("$path")
}
for name in virtio_pci 9pnet_virtio 9p virtio_console xhci_pci usbserial ftdi_sio usb_serial_simple; do
    add "$name"
done
: >"$tree/modules/order"
for path in "${order[@]}"; do
    base=$(basename "$path")
    case $base in
    *.xz) xz -dc "$path" >"$tree/modules/${base%.xz}"; base=${base%.xz} ;;
    *.zst) zstd -qdc "$path" >"$tree/modules/${base%.zst}"; base=${base%.zst} ;;
    *) cp "$path" "$tree/modules/$base" ;;
    esac
    echo "$base" >>"$tree/modules/order"
done

cat >"$tree/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for m in $(cat /modules/order); do insmod /modules/$m; done
arg() { sed -n "s/.*\brig\.$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
script=$(arg script)
share=$(arg share)
build=$(arg build)
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /host
for d in tmp run var/tmp var/lock root; do
    [ -d /host/$d ] && [ ! -L /host/$d ] && mount -t tmpfs tmpfs /host/$d
done
mkdir -p /host/run/lock
mount -o move /dev /host/dev
mount -o move /proc /host/proc
mount -o move /sys /host/sys
mkdir -p /host/dev/pts
mount -t devpts devpts /host/dev/pts
# The build folder again where the host has it, over the tmpfs that may hide it.
mkdir -p /host$build
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 build /host$build
mkdir -p /host$share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /host$share
chroot /host /bin/sh -c "cd $share && exec /bin/bash $script" </dev/console >/dev/console 2>&1
echo "rig: script ended with $?" >/dev/console
sync
poweroff -f
INIT
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out"

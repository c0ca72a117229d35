#!/bin/sh
# A folder that can't be written, for setup_faults_test:
#
#   readonly_mount.sh mount WRITABLE READONLY     READONLY becomes a read-only
#                                                 bind mount of WRITABLE (empty)
#   readonly_mount.sh unmount WRITABLE READONLY   the mount and both folders gone
#
# Mounting needs root; without it READONLY stays an ordinary folder and the
# test that needs the mount skips.
set -u
[ $# -eq 3 ] || { echo "usage: $0 mount|unmount WRITABLE READONLY" >&2; exit 2; }
action=$1 writable=$2 readonly=$3

unmount() {
    mountpoint -q "$readonly" || return 0
    # Lazily when something still has it open: the mount must not outlive the tests.
    umount "$readonly" 2>/dev/null || umount -l "$readonly"
}

case $action in
mount)
    # A mount left by an interrupted run goes first.
    unmount || exit 1
    mkdir -p "$writable" "$readonly" || exit 1
    find "$writable" -mindepth 1 -delete || exit 1
    if [ "$(id -u)" != 0 ]; then
        echo "not root: $readonly is not mounted read-only, the test of it skips"
        exit 0
    fi
    # A machine that allows no mounts (a container, say) skips that test too.
    if ! mount --bind "$writable" "$readonly" 2>/dev/null; then
        echo "no bind mount here: $readonly is not read-only, the test of it skips"
        exit 0
    fi
    if ! mount -o remount,bind,ro "$readonly"; then
        umount "$readonly"
        echo "no read-only remount here: the test of $readonly skips"
        exit 0
    fi
    echo "$readonly: a read-only view of $writable"
    ;;
unmount)
    unmount || exit 1
    rm -rf "$writable"
    rmdir "$readonly" 2>/dev/null
    exit 0
    ;;
*)
    echo "$0: mount or unmount, not $action" >&2
    exit 2
    ;;
esac

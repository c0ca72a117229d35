#!/bin/sh
# A second volume for the tests of an install across volumes: a small tmpfs,
# so that a rename from the disk onto it (or back) fails with EXDEV, as a
# move between two Windows volumes fails.
#
#   second_volume.sh mount DIR [WINE_TREE LETTER]     DIR becomes a tmpfs, open to
#                                                     every user; under Wine the
#                                                     prefix of WINE_TREE gets the
#                                                     drive LETTER: on it
#   second_volume.sh unmount DIR [WINE_TREE LETTER]   the drive, the mount and DIR gone
#
# Mounting needs root; without it DIR stays an ordinary folder (no drive is
# made) and the tests that need the volume skip, saying so.
set -u
[ $# -eq 2 ] || [ $# -eq 4 ] || { echo "usage: $0 mount|unmount DIR [WINE_TREE LETTER]" >&2; exit 2; }
action=$1 dir=$2 tree=${3:-} letter=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
drive=
# Wine knows its drives by lower-case links.
[ -n "$tree" ] && drive="$tree/wineprefix/dosdevices/$(echo "$letter" | tr 'A-Z' 'a-z'):"

unmount() {
    [ -z "$drive" ] || rm -f "$drive"
    mountpoint -q "$dir" || return 0
    umount "$dir" 2>/dev/null || umount -l "$dir"
}

case $action in
mount)
    unmount || exit 1
    mkdir -p "$dir" || exit 1
    dir=$(cd "$dir" && pwd) || exit 1
    find "$dir" -mindepth 1 -delete || exit 1
    if [ "$(id -u)" != 0 ]; then
        echo "not root: $dir is no second volume, the tests of one skip"
        exit 0
    fi
    if ! mount -t tmpfs -o size=32m,mode=1777 tavisto-second-volume "$dir" 2>/dev/null; then
        echo "no tmpfs mount here: $dir is no second volume, the tests of one skip"
        exit 0
    fi
    if [ -n "$drive" ]; then
        # The prefix is made on first use; the drive needs it now.
        "$here/../../cmake/wine-run" --tree "$tree" --start || exit 1
        ln -sfn "$dir" "$drive" || exit 1
        echo "$dir: a tmpfs, drive $letter: of $tree/wineprefix"
    else
        echo "$dir: a tmpfs"
    fi
    ;;
unmount)
    unmount || exit 1
    rmdir "$dir" 2>/dev/null
    exit 0
    ;;
*)
    echo "$0: mount or unmount, not $action" >&2
    exit 2
    ;;
esac

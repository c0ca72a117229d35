#!/bin/sh
# The Windows fault tests once more as an unprivileged user: Wine running as
# root skips permission checks that Windows makes, so a test that passes as
# root may hide a fault. The user (tavisto-tests) is made when missing; it
# gets a build tree of its own under TREE (a Wine prefix must be owned by the
# user who runs it), with drive T: on the second volume like root's.
#
#   unprivileged.sh TREE WRITABLE VOLUME PROGRAM...
#
# WRITABLE is the writable side of the read-only folder test (handed to the
# user for the run), VOLUME the second volume's mount. Each PROGRAM (a test
# program of the Windows build) runs in full; exits with 77 (skipped) where no
# such user can be had, else 0 when every program passed.
set -u
[ $# -ge 4 ] || { echo "usage: $0 TREE WRITABLE VOLUME PROGRAM..." >&2; exit 2; }
tree=$1 writable=$2 volume=$3
shift 3
user=tavisto-tests
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run

if [ "$(id -u)" != 0 ]; then
    echo "running as $(id -un), not root: the fault tests have run unprivileged already; no second run"
    exit 77
fi
if ! id -u "$user" >/dev/null 2>&1; then
    if ! useradd --system --user-group --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin "$user"; then
        echo "can't create the user $user here: the unprivileged run skips"
        exit 77
    fi
    echo "created the user $user"
fi
command -v setpriv >/dev/null || { echo "no setpriv here: the unprivileged run skips"; exit 77; }

mkdir -p "$tree/home" "$tree/work" || exit 1
chown -R "$user:" "$tree" || exit 1
# The read-only view stays read-only; its writable side is the user's for the run.
[ -d "$writable" ] && chown "$user:" "$writable"
# Every path up to the programs must be open to the user.
for program in "$@"; do
    setpriv --reuid="$user" --regid="$user" --init-groups test -r "$program" || {
        echo "$user can't read $program: the unprivileged run skips"
        exit 77
    }
done

as_user() {
    (cd "$tree/work" &&
        setpriv --reuid="$user" --regid="$user" --init-groups \
            env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE HOME="$tree/home" "$@")
}

# The user's own prefix and display, and drive T: in it where root's has one.
as_user "$wine_run" --tree "$tree" --start || exit 1
if mountpoint -q "$volume" 2>/dev/null; then
    as_user ln -sfn "$volume" "$tree/wineprefix/dosdevices/t:" || exit 1
fi

echo "as $(setpriv --reuid="$user" --regid="$user" --init-groups id)"
failed=0
for program in "$@"; do
    echo "=== $program"
    as_user "$wine_run" --tree "$tree" "$program" || failed=1
done
as_user "$wine_run" --tree "$tree" --stop
[ -d "$writable" ] && chown root: "$writable"
exit $failed

#!/bin/sh
# Setup.exe's black-box tests once more in a 64-bit Wine prefix, where the
# 32-bit programs run under WOW64 as on every current Windows: a 32-bit
# registry view, a syswow64 folder, Program Files (x86). TREE gets a session of
# its own (prefix and display), so the 32-bit session of the build tree is
# left alone.
#
#   win64.sh TREE PROGRAM...
#
# Each PROGRAM (a test program of the Windows build) runs in full; exits with
# 77 (skipped) where Wine has no 64-bit loader (the package wine64), else 0
# when every program passed.
set -u
[ $# -ge 2 ] || { echo "usage: $0 TREE PROGRAM..." >&2; exit 2; }
tree=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../../cmake/wine-run

if [ ! -x /usr/lib/wine/wine64 ] && ! command -v wine64 >/dev/null; then
    echo "no 64-bit Wine here (scripts/setup windows installs wine64): the 64-bit run skips"
    exit 77
fi
mkdir -p "$tree" || exit 1
echo win64 >"$tree/wine-arch"
(cd "$tree" && env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE "$wine_run" --tree "$tree" --start) || exit 1
# A prefix of the wrong kind (made before this script asked for win64) would
# pass for one: the 64-bit one has syswow64.
if [ ! -d "$tree/wineprefix/drive_c/windows/syswow64" ]; then
    echo "$tree/wineprefix is no 64-bit prefix"
    exit 1
fi

# Wine shares the App Paths key between the two views (a link in the 32-bit
# view); 64-bit Windows keeps a key in each, and a 32-bit program sees only
# the 32-bit one unless it asks for the other. Without the link, this prefix
# keeps them apart as Windows does. The registry is written when the server
# stops, and read when it starts.
reg="$tree/wineprefix/system.reg"
link='[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths]'
if grep -qF "$link" "$reg"; then
    (cd "$tree" && env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE "$wine_run" --tree "$tree" --stop)
    LINK="$link" awk 'index($0, ENVIRON["LINK"] " ") == 1 { skip = 1; next } skip && $0 == "" { skip = 0; next } !skip' \
        "$reg" >"$reg.new" && mv "$reg.new" "$reg" || exit 1
    (cd "$tree" && env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE "$wine_run" --tree "$tree" --start) || exit 1
fi

failed=0
for program in "$@"; do
    program=$(readlink -f "$program")
    echo "=== $program (64-bit prefix)"
    (cd "$tree" && env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE "$wine_run" --tree "$tree" "$program") ||
        failed=1
done
(cd "$tree" && env -u DISPLAY -u WINEPREFIX -u TAVISTO_WINE_TREE "$wine_run" --tree "$tree" --stop)
exit $failed

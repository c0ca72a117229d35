#!/usr/bin/env bash
# The single download as a vendor makes it and ships it:
#
#   download_fixture.sh WORK SIGNED-COPIES EMULATOR TAVISTO.EXE SETUP.EXE \
#                       EARLIER.EXE DEMO.EXE FULL.EXE SIDE-DIR SIGN-SCRIPT VERSION
#
# tavisto.exe bundle (run under Wine by EMULATOR) makes WORK/Vorlane-upgrade.exe
# from the three builds with the signed launcher of SIGNED-COPIES (the
# packaging.sign_copies fixture): its signature must be taken off. Then the
# download is signed with that fixture's throw-away certificate as
# WORK/signed/Vorlane-upgrade.exe and checked as a shipped program: the
# signature verifies and covers the payload, and the load configuration,
# imports, manifest and version are the launcher's.
set -euo pipefail
work=$(realpath -m "$1") copies=$(realpath "$2") emulator=$3 tavisto=$4 setup=$5
earlier=$6 demo=$7 full=$8 side=$9 sign=${10} version=${11}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fail() { echo "download_fixture.sh: $*" >&2; exit 1; }
z() { echo "Z:$(realpath -m "$1")"; }

rm -rf "$work"
mkdir -p "$work/signed"
cd "$work"
"$emulator" "$tavisto" bundle --earlier-demo "$(z "$earlier")" --current-demo "$(z "$demo")" \
  --full "$(z "$full")" --side-files "$(z "$side")" --setup "$(z "$setup")" \
  --launcher "$(z "$copies/signed/launcher.exe")" --out "$(z "$work/installer")" \
  --download "$(z "$work/Vorlane-upgrade.exe")" --owner "Zandrel, Ltd." ||
  fail "tavisto.exe bundle failed"
python3 "$here/signing_check.py" unsigned Vorlane-upgrade.exe || fail "the launcher's signature was kept"

cp Vorlane-upgrade.exe signed/Vorlane-upgrade.exe
"$sign" signed/Vorlane-upgrade.exe "$copies/vendor.p12" "$copies/password.txt" "" >/dev/null
python3 "$here/signing_check.py" signed signed/Vorlane-upgrade.exe Vorlane-upgrade.exe "$copies/root.pem"
python3 "$here/pe_check.py" loadconfig signed/Vorlane-upgrade.exe || fail "its load configuration"
python3 "$here/pe_check.py" imports signed/Vorlane-upgrade.exe || fail "its imports"
python3 "$here/pe_check.py" manifest signed/Vorlane-upgrade.exe requireAdministrator || fail "its manifest"
python3 "$here/pe_check.py" version signed/Vorlane-upgrade.exe "$version" || fail "its version"
# One byte of the payload section changed: the signature no longer verifies.
python3 - signed/Vorlane-upgrade.exe changed.exe <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
count, optional = struct.unpack_from("<H12xH", data, pe + 6)
table = pe + 24 + optional
for i in range(count):
    at = table + 40 * i
    if data[at:at + 8] == b".tvpack\0":
        size, _, _, raw = struct.unpack_from("<IIII", data, at + 8)
        data[raw + size // 2] ^= 1
        break
else:
    sys.exit("no payload section")
open(sys.argv[2], "wb").write(data)
PY
if osslsigncode verify -CAfile "$copies/root.pem" -in changed.exe >/dev/null 2>&1; then
  fail "a download with one byte changed still verifies"
fi
echo "download_fixture.sh: signed and checked $work/signed/Vorlane-upgrade.exe"

#!/usr/bin/env bash
# Signs copies of the Windows programs with the build's signing script and a
# throw-away certificate, as a vendor signs with theirs:
#
#   sign_fixture.sh WORK SETUP.EXE TAVISTO.EXE SIGN-SCRIPT [LAUNCHER.EXE]
#
# WORK/signed/Setup.exe (and WORK/signed/launcher.exe) is signed with the password from a file,
# WORK/signed/tavisto.exe with the password in the environment; WORK/root.pem
# is the root to verify them with. A wrong password must fail and leave its
# program as it was; nothing the signing prints may hold the password.
set -euo pipefail
work=$(realpath -m "$1") setup=$(realpath "$2") tavisto=$(realpath "$3") sign=$(realpath "$4")
launcher=${5:+$(realpath "$5")}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

rm -rf "$work"
"$here/throwaway_certificate.sh" "$work"
cd "$work"
mkdir signed
password=$(head -n 1 password.txt)

cp "$setup" signed/Setup.exe
cp "$tavisto" signed/tavisto.exe
cp "$tavisto" wrong.exe
said=$("$sign" signed/Setup.exe vendor.p12 password.txt "" 2>&1)
if [ -n "$launcher" ]; then
  cp "$launcher" signed/launcher.exe
  said+=$("$sign" signed/launcher.exe vendor.p12 password.txt "" 2>&1)
fi
said+=$(TAVISTO_SIGN_PASSWORD=$password "$sign" signed/tavisto.exe vendor.p12 2>&1)
status=0
said+=$(TAVISTO_SIGN_PASSWORD="$password wrong" "$sign" wrong.exe vendor.p12 2>&1) || status=$?
printf '%s\n' "$said"

fail() { echo "sign_fixture.sh: $*" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "signing with a wrong password succeeded"
cmp -s wrong.exe "$tavisto" || fail "a failed signing changed the program"
[ ! -e wrong.exe.signing ] || fail "a failed signing left wrong.exe.signing"
case "$said" in *"$password"*) fail "the signing printed the password" ;; esac
echo "sign_fixture.sh: signed Setup.exe and tavisto.exe in $work/signed"

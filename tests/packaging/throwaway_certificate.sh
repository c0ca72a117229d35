#!/usr/bin/env bash
# Makes a throw-away code-signing certificate for the signing tests: a root
# and, under it, a code-signing certificate for "Zandrel, Ltd.", valid two days.
#
#   throwaway_certificate.sh DIR
#
# DIR/vendor.p12 holds the signing certificate and its key under the password
# in DIR/password.txt; DIR/root.pem is the root to verify signatures with.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
rm -f root.* signer.* vendor.p12 password.txt
printf '%s\n' "throw-away pass $RANDOM$RANDOM" >password.txt
chmod 600 password.txt

openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Tavisto Test Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/O=Zandrel, Ltd./CN=Zandrel, Ltd." 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -out signer.pem -days 2 \
  -extfile signer.ext 2>/dev/null
openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile root.pem -out vendor.p12 -passout file:password.txt
rm -f root.key signer.key signer.csr

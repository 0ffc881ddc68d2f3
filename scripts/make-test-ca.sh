#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for 127.0.0.1 and localhost:
#   scripts/make-test-ca.sh DIR  ->  DIR/ca.pem, DIR/server.pem (chain), DIR/server.key
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"
cd "$dir"
log=$(mktemp)
trap 'status=$?; [ $status -ne 0 ] && cat "$log" >&2; rm -f "$log"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=mapsend local test CA" \
    -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>>"$log"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>>"$log"
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.crt 2>>"$log"
cat server.crt ca.pem > server.pem
rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key

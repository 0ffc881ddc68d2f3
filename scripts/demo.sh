#!/usr/bin/env bash
# The tool's main job, end to end on this machine: builds and installs mapsend, builds a sample
# fat dSYM (x86_64 + arm64) from the sample sources, starts the local code-mapping service over
# HTTPS with a throw-away CA, uploads the dSYM on both branches, and shows what the service got.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

build=$root/build
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target mapsend mapsend-ditto codemap-service mapsend_symbolication_component

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"
cmake --install "$build" --prefix "$demo/prefix" >/dev/null
echo "== sample dSYM"
bash tests/fixtures/build-fixtures.sh "$demo/fixtures" >/dev/null
mkdir -p "$demo/work"
cp -R "$demo/fixtures/Fat.app.dSYM" "$demo/work/"
dsym=$demo/work/Fat.app.dSYM
find "$dsym" | sed "s|$demo/work/||"

bash scripts/make-test-ca.sh "$demo/ca"
"$demo/prefix/bin/codemap-service" --store "$demo/store" --tls-cert "$demo/ca/server.pem" \
    --tls-key "$demo/ca/server.key" --port-file "$demo/port" --lifetime 300 \
    > "$demo/service.log" 2>&1 &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(cat "$demo/port")

key=0123456789abcdef0123456789abcdef01234567
run() {
    # The installed tool, from another directory, trusting the throw-away CA.
    (cd / && env KorvaneAPIEndpoint="https://127.0.0.1:$port" SSL_CERT_FILE="$demo/ca/ca.pem" \
        "$@" "$demo/prefix/bin/mapsend" "$key" ios "$dsym")
}
echo
echo "== dSYM branch (host version unknown: the bundle is zipped and uploaded)"
run env -u MAPSEND_HOST_OS_VERSION
echo
echo "== cSYM branch (MAPSEND_HOST_OS_VERSION=10.11: one cSYM per slice)"
run env MAPSEND_HOST_OS_VERSION=10.11

echo
echo "== what the local service received"
cat "$demo/service.log"
for upload in "$demo"/store/*/; do
    echo "--- $upload"
    sed -n '1,12p' "$upload/request.txt"
    echo "fields:"
    sed 's/^/  /' "$upload/fields.txt"
    if [ -f "$upload/csym.txt" ]; then
        echo "cSYM ($(wc -l < "$upload/csym.txt") lines), first lines:"
        head -n 8 "$upload/csym.txt" | sed 's/^/  /'
    else
        echo "bundle:"
        (cd "$upload/bundle" && find . -type f | sort | sed 's/^/  /')
    fi
done
echo
echo "Left beside the dSYM: $(ls "$demo/work")"

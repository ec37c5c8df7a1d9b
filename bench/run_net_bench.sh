#!/usr/bin/env bash
# Outgoing clients benchmark: a TLS fake peer on 127.0.0.1 serves a large
# body; bench_net downloads it (streamed and buffered) and uploads it.
#   bench/run_net_bench.sh [MIB]
# Needs the linux build (scripts/build linux).
set -euo pipefail
cd "$(dirname "$0")/.."
mib="${1:-256}"
bin=build/linux/bench/bench_net
peer=build/linux/tests/fakes/tlv_fake_peer
[ -x "$bin" ] && [ -x "$peer" ] || { echo "build first: scripts/build linux"; exit 1; }
work=$(mktemp -d /tmp/tlv_net_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

head -c $((mib * 1048576)) /dev/zero | tr '\0' 'b' >"$work/grande"
head -c 67108864 /dev/zero | tr '\0' 'l' >"$work/limite"
cat >"$work/routes.json" <<JSON
{"routes": [
  {"method": "GET", "path": "/grande", "body_file": "$work/grande"},
  {"method": "GET", "path": "/limite", "body_file": "$work/limite"},
  {"method": "PUT", "path": "/subir", "status": 201}
]}
JSON

coproc PEER { exec "$peer" --tls valid --name bench.ejemplo.test --script "$work/routes.json"; }
read -r _ port <&"${PEER[0]}"
read -r _ ca <&"${PEER[0]}"
TLV_TEST_HOSTS="bench.ejemplo.test=127.0.0.1:$port" TLV_TEST_CA="$ca" "$bin" --mib "$mib"
exec {PEER[1]}>&-
wait "$PEER_PID"

#!/usr/bin/env bash
# The update library's digests and DEFLATE decoder beside libcrypto and zlib.
#   bench/run_upd_bench.sh [sha|crc|inflate]
# Needs the linux build (scripts/build linux).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/linux/bench/bench_upd
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
exec "$bin" "$@"

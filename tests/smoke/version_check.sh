#!/usr/bin/env bash
# "--version" of the windowed program writes one line to a redirected
# standard output, byte for byte (a line feed, no carriage return), both
# into a file and into a pipe.
set -euo pipefail
emulator="$1"
exe="$2"
expected="$3"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$emulator" "$exe" --version >"$out" </dev/null
printf '%s\n' "$expected" | cmp - "$out" || { echo "file got:"; od -c "$out"; exit 1; }
"$emulator" "$exe" --version </dev/null | cmp <(printf '%s\n' "$expected") - \
  || { echo "pipe differs"; exit 1; }
echo "ok: $expected"

#!/usr/bin/env bash
# The program carries a manifest that declares it aware of long paths, so
# that with the system's long-path setting on its calls take paths past 260
# characters.
set -euo pipefail
objdump="$1"
exe="$2"
if ! "$objdump" -h "$exe" | grep -q '\.rsrc'; then
  echo "no resource section"; exit 1
fi
if ! grep -aq '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' "$exe"; then
  echo "no manifest with longPathAware"; exit 1
fi
echo "ok: longPathAware"

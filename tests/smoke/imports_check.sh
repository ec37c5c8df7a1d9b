#!/usr/bin/env bash
# The product must run on a bare Windows: every DLL it imports is one that
# Windows itself ships (no libstdc++, libgcc or winpthread beside it), and it
# is a windowed program (no console window of its own).
set -euo pipefail
objdump="$1"
exe="$2"
dump="$("$objdump" -p "$exe")"
if ! grep -qE '^Subsystem[[:space:]]+00000002' <<<"$dump"; then
  echo "not a windowed (GUI subsystem) program"; exit 1
fi
system_dlls=" kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll advapi32.dll
 crypt32.dll bcrypt.dll bcryptprimitives.dll winhttp.dll ws2_32.dll mswsock.dll msvcrt.dll
 ntdll.dll comctl32.dll comdlg32.dll shlwapi.dll shcore.dll dwmapi.dll uxtheme.dll version.dll
 iphlpapi.dll secur32.dll userenv.dll powrprof.dll psapi.dll rpcrt4.dll dbghelp.dll "
system_dlls="$(tr "\n" " " <<<"$system_dlls")"
status=0
while read -r dll; do
  lower="$(tr 'A-Z' 'a-z' <<<"$dll")"
  echo "imports $dll"
  if [[ "$system_dlls" != *" $lower "* && "$lower" != api-ms-win-* ]]; then
    echo "not a system DLL: $dll"; status=1
  fi
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
exit $status

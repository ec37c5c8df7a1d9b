#!/usr/bin/env bash
# "--version" writes exactly one line to a redirected output (file and pipe);
# the modes whose work is not part of the program yet change nothing, say so
# in the log and print nothing; "--uninstall" wins over "--version".
set -euo pipefail
built="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$built" "$dir/tolvana"
exe="$dir/tolvana"

"$exe" --version >"$dir/out" </dev/null
printf 'Tolvana v0.5.27\n' | cmp - "$dir/out" || { echo "file got:"; od -c "$dir/out"; exit 1; }
got="$("$exe" --startup --version </dev/null | od -c)"
[ "$got" = "$(printf 'Tolvana v0.5.27\n' | od -c)" ] || { echo "pipe got: $got"; exit 1; }

"$exe" --version --uninstall >"$dir/out" </dev/null
[ ! -s "$dir/out" ] || { echo "uninstall printed:"; cat "$dir/out"; exit 1; }
grep -q '\[DESINSTALAR\] .*aún no está disponible' "$dir/data/tolvana.log" \
  || { echo "no uninstall log line"; cat "$dir/data/tolvana.log"; exit 1; }

"$exe" --apply-update "$dir/nueva" "$dir" 123 --version 0.6.0 >"$dir/out" </dev/null
[ ! -s "$dir/out" ] || { echo "apply-update printed:"; cat "$dir/out"; exit 1; }
grep -q '\[ACTUALIZAR\] .*aún no está disponible' "$dir/data/tolvana.log" \
  || { echo "no apply-update log line"; cat "$dir/data/tolvana.log"; exit 1; }
[ -f "$dir/tolvana" ] || { echo "install folder touched"; exit 1; }
echo ok

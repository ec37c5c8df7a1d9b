#!/usr/bin/env bash
# "--version" writes exactly one line to a redirected output (file and pipe);
# "--uninstall" wins over "--version"; the apply step, not part of the
# program yet, changes nothing, says so in the log and prints nothing.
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

# Without a display the uninstaller's first question is answered "No" on
# standard error: nothing printed, nothing removed.
env -u DISPLAY -u WAYLAND_DISPLAY "$exe" --version --uninstall >"$dir/out" 2>"$dir/err" </dev/null
[ ! -s "$dir/out" ] || { echo "uninstall printed:"; cat "$dir/out"; exit 1; }
grep -q 'Desinstalar Tolvana' "$dir/err" || { echo "no uninstall question:"; cat "$dir/err"; exit 1; }
[ -f "$exe" ] || { echo "program removed"; exit 1; }

"$exe" --apply-update "$dir/nueva" "$dir" 123 --version 0.6.0 >"$dir/out" </dev/null
[ ! -s "$dir/out" ] || { echo "apply-update printed:"; cat "$dir/out"; exit 1; }
grep -q '\[ACTUALIZAR\] .*aún no está disponible' "$dir/data/tolvana.log" \
  || { echo "no apply-update log line"; cat "$dir/data/tolvana.log"; exit 1; }
[ -f "$dir/tolvana" ] || { echo "install folder touched"; exit 1; }
echo ok

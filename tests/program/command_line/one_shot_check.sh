#!/usr/bin/env bash
# "--version" writes exactly one line to a redirected output (file and pipe);
# "--uninstall" wins over "--version"; the apply step with a missing new
# version moves nothing, prints nothing and writes its failure to its result
# file and its own log.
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

"$exe" --apply-update "$dir/nueva" "$dir" 0 --version 0.6.0 --from-version 0.5.27 --no-relaunch \
  >"$dir/out" </dev/null
[ ! -s "$dir/out" ] || { echo "apply-update printed:"; cat "$dir/out"; exit 1; }
upd="$dir/data/actualizacion"
grep -q '"ok":false,"version":"0.6.0","from":"0.5.27","time":.*,"error":"no existe la carpeta de la versión nueva: '"$dir"'/nueva"' \
  "$upd/resultado.json" || { echo "apply-update result:"; cat "$upd/resultado.json"; exit 1; }
grep -q 'ERROR: no existe la carpeta de la versión nueva' "$upd/actualizacion.log" \
  || { echo "no apply-update log line"; cat "$upd/actualizacion.log"; exit 1; }
[ -f "$dir/tolvana" ] || { echo "install folder touched"; exit 1; }
echo ok

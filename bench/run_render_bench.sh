#!/usr/bin/env bash
# Render benchmark: Tolvana's render of one clip against a plain ffmpeg
# transcode of the same crop, scale and encoder settings (the floor).
#   bench/run_render_bench.sh [WORK_FOLDER]
# Needs the linux build (scripts/build linux) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_render_bench.XXXXXX)}"
bin=$PWD/build/linux/bench/bench_render
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
mkdir -p "$work"
clip="$work/clip_1080p60.mp4"

echo "== generating a 30 s 1920x1080 60 fps clip with sound"
[ -f "$clip" ] || ffmpeg -hide_banner -v error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=60:d=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -shortest "$clip"

# The same centre crop, scale and encoder settings as the vertical render,
# without signature, watermark or the per-segment graph.
floor() {
  local t0 t1
  t0=$(date +%s.%N)
  ffmpeg -hide_banner -v error -y "$@" -i "$clip" \
    -vf "crop=606:1080:656:0,scale=1080:1920:flags=lanczos,setsar=1,fps=60,format=yuv420p" \
    -c:a aac -b:a 192k -ar 48000 \
    -c:v libx264 -preset veryfast -crf 19 -profile:v high -g 120 \
    -r 60 -movflags +faststart "$work/floor.mp4"
  t1=$(date +%s.%N)
  python3 -c "print(f'{$t1 - $t0:.2f}')"
}

render() {  # SEGMENTS SLOW [driver options]
  local segs="$1" slow="$2"
  shift 2
  "$bin" --clip "$clip" --out "$work/render_$slow.mp4" --program "$work/program_$slow" \
    --segments "$segs" --slow "$slow" "$@"
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }

# Floor and render alternate for ROUNDS rounds (default 3) and the medians are
# compared, so that a burst of load from elsewhere touches both sides alike.
rounds="${ROUNDS:-3}"
compare() {  # SEGMENTS [floor options]
  local segs="$1" fs=() rs=() f r
  shift
  for _ in $(seq "$rounds"); do
    f=$(floor "$@"); rm -f "$work/render_no.mp4"; r=$(render "$segs" no)
    fs+=("$f"); rs+=("$r")
  done
  f=$(median "${fs[@]}"); r=$(median "${rs[@]}")
  echo "floor ${fs[*]} s, render ${rs[*]} s; medians ${f} s and ${r} s, ratio $(ratio "$r" "$f")"
}

echo "== whole clip, vertical, speed 1, signature and watermark"
compare "0:30:1"

echo "== whole clip: where the time goes"
rm -f "$work/render_no.mp4"; echo "signature only: $(render "0:30:1" no --watermark 0) s"
rm -f "$work/render_no.mp4"; echo "neither: $(render "0:30:1" no --watermark 0 --signature 0) s"

echo "== kept range 10 s to 20 s (floor with -ss 10 -t 10 before the input)"
compare "10:20:1" -ss 10 -t 10

echo "== 10 s to 18 s with 1.2 s at 0.35 in the middle (output 10.2 s)"
# A stand-in for RIFE that copies the first taken-out frame N times.
rife="$work/rife"
mkdir -p "$rife/rife-v4.6"
echo model >"$rife/rife-v4.6/flownet.bin"
cat >"$rife/rife-ncnn-vulkan" <<'SH'
#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in -i) in="$2"; shift 2;; -o) out="$2"; shift 2;; -n) n="$2"; shift 2;; *) shift;; esac
done
first=$(ls "$in" | head -n 1)
i=1
while [ $i -le $n ]; do cp "$in/$first" "$(printf "%s/%08d.jpg" "$out" $i)"; i=$((i + 1)); done
SH
chmod +x "$rife/rife-ncnn-vulkan"
for mode in no mezcla optico ia; do
  rm -f "$work/render_$mode.mp4"
  echo "$mode: $(TLV_RIFE="$rife" render "10:14:1,14:15.2:0.35,15.2:18:1" "$mode") s"
done

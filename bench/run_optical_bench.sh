#!/usr/bin/env bash
# Optical slow motion: the slow parts interpolated apart (one ffmpeg each, all
# at once) against the same render with the interpolation inside the one
# graph, side by side in one run.
#   bench/run_optical_bench.sh [WORK_FOLDER]      # ROUNDS=3 by default
# Needs the linux build (scripts/build linux), ffmpeg and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_optical_bench.XXXXXX)}"
bin=$PWD/build/linux/bench/bench_render
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
mkdir -p "$work"
clip="$work/clip_20s_1080p60.mp4"

echo "== generating a 20 s 1920x1080 60 fps clip with sound"
[ -f "$clip" ] || ffmpeg -hide_banner -v error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=60:d=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=20" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -shortest "$clip"

# Three 1.2 s slow parts at 0.35 in a 20 s clip: 26.7 s of output.
segs="0:4:1,4:5.2:0.35,5.2:9:1,9:10.2:0.35,10.2:15:1,15:16.2:0.35,16.2:20:1"

# One render, vertical crop, signature and watermark, x264. Prints
# "wall cpu" in seconds (the CPU time of the driver and every child).
render() {  # APART
  rm -f "$work/render_$1.mp4"
  /usr/bin/time -f "%e %U %S" -o "$work/time_$1.txt" \
    "$bin" --clip "$clip" --out "$work/render_$1.mp4" --program "$work/program_$1" \
    --segments "$segs" --slow optico --optical-apart "$1" >/dev/null
  python3 -c "
w, u, s = map(float, open('$work/time_$1.txt').read().split()[-3:])
print(f'{w:.2f} {u + s:.2f}')"
}

median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }

rounds="${ROUNDS:-3}"
echo "== $rounds rounds, inline graph then parts apart; load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
iw=() ic=() aw=() ac=()
for r in $(seq "$rounds"); do
  read -r w c < <(render 0); iw+=("$w"); ic+=("$c")
  echo "round $r inline: ${w} s wall, ${c} s CPU ($(python3 -c "print(f'{$c / $w:.2f}')") cores), load $(cut -d' ' -f1 /proc/loadavg)"
  read -r w c < <(render 1); aw+=("$w"); ac+=("$c")
  echo "round $r apart:  ${w} s wall, ${c} s CPU ($(python3 -c "print(f'{$c / $w:.2f}')") cores), load $(cut -d' ' -f1 /proc/loadavg)"
done
i=$(median "${iw[@]}"); a=$(median "${aw[@]}")
icpu=$(median "${ic[@]}"); acpu=$(median "${ac[@]}")
echo "medians: inline ${i} s (${icpu} s CPU), apart ${a} s (${acpu} s CPU); ratio $(python3 -c "print(f'{$a / $i:.2f}')")"
for apart in 0 1; do
  ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets,r_frame_rate \
    -of csv=p=0 "$work/render_$apart.mp4" | sed "s/^/frames and rate (apart=$apart): /"
done

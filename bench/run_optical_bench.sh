#!/usr/bin/env bash
# Optical slow motion: our export (the slow parts interpolated apart, in
# chunks over the cores, then the final encode) against plain ffmpeg
# interpolating the same slow parts one after the other, side by side in one
# run, alternating.
#   bench/run_optical_bench.sh [WORK_FOLDER]      # ROUNDS=3 by default
# Needs the linux build (scripts/build linux), ffmpeg and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_optical_bench.XXXXXX)}"
bin=$PWD/build/linux/bench/bench_render
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
mkdir -p "$work"
clip="$work/clip_10s_1080p60.mp4"

echo "== generating a 10 s 1920x1080 60 fps clip with sound"
[ -f "$clip" ] || ffmpeg -hide_banner -v error -y \
  -f lavfi -i "testsrc2=s=1920x1080:r=60:d=10" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
  -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -shortest "$clip"

# Two 1.2 s slow parts at 0.35 in a 10 s clip: 14.5 s of output.
segs="0:3:1,3:4.2:0.35,4.2:7:1,7:8.2:0.35,8.2:10:1"
slow_starts="3 7"

# Prints "wall cpu" in seconds from a /usr/bin/time file.
times() {
  python3 -c "
w, u, s = map(float, open('$1').read().split()[-3:])
print(f'{w:.2f} {u + s:.2f}')"
}

# Ours: the whole render, vertical crop, signature and watermark, x264.
ours() {
  rm -rf "$work/ours.mp4" "$work/program"
  /usr/bin/time -f "%e %U %S" -o "$work/time_ours.txt" \
    "$bin" --clip "$clip" --out "$work/ours.mp4" --program "$work/program" \
    --segments "$segs" --slow optico >/dev/null
  times "$work/time_ours.txt"
}

# Plain ffmpeg: each slow part alone, one after the other, by the chain the
# program runs for a part made in one piece (the vertical crop of 1920x1080,
# 60 fps, the stretch slowed and interpolated, lossless x264).
serial() {
  /usr/bin/time -f "%e %U %S" -o "$work/time_serial.txt" bash -c '
    for a in '"$slow_starts"'; do
      ffmpeg -hide_banner -nostats -v error -y -ss "$a" -t 1.700 -i "'"$clip"'" -an -sn -dn \
        -filter:v "crop=606:1080:656:2,fps=60,trim=start=0.000:end=1.200,setpts=(PTS-STARTPTS)/0.3500,minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,format=yuv420p,setsar=1" \
        -c:v libx264 -preset ultrafast -qp 0 "'"$work"'/part_$a.mkv"
    done'
  times "$work/time_serial.txt"
}

median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }
cores() { python3 -c "print(f'{$2 / $1:.2f}')" "$1" "$2"; }

rounds="${ROUNDS:-3}"
echo "== $rounds rounds, plain serial parts then ours; load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
sw=() ow=() ratios=()
for r in $(seq "$rounds"); do
  read -r w c < <(serial); sw+=("$w")
  echo "round $r serial parts: ${w} s wall, ${c} s CPU ($(cores "$w" "$c") cores), load $(cut -d' ' -f1 /proc/loadavg)"
  read -r o c < <(ours); ow+=("$o")
  stage=$(grep -ho "cámara lenta: .*" "$work"/program/*.log "$work"/program/*/*.log 2>/dev/null | tail -1 || true)
  echo "round $r ours:         ${o} s wall, ${c} s CPU ($(cores "$o" "$c") cores), load $(cut -d' ' -f1 /proc/loadavg); $stage"
  ratios+=("$(python3 -c "print(f'{$o / $w:.2f}')")")
done
s=$(median "${sw[@]}"); o=$(median "${ow[@]}")
echo "medians: serial parts ${s} s, ours ${o} s; ratio $(python3 -c "print(f'{$o / $s:.2f}')") (per round: ${ratios[*]}); load after: $(cut -d' ' -f1-3 /proc/loadavg)"
ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets,r_frame_rate \
  -of csv=p=0 "$work/ours.mp4" | sed "s/^/frames and rate (ours): /"

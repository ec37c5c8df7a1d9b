#!/usr/bin/env bash
# Optical slow motion: our export (the slow parts interpolated apart, in
# chunks over the cores, then the final encode) against plain ffmpeg
# interpolating the same slow parts one after the other, side by side in one
# run, alternating.
#   bench/run_optical_bench.sh [WORK_FOLDER]      # ROUNDS=3 by default
#   BEFORE=/path/to/other/bench_render: that build's render too, in turn;
#   OTHERS="label=/path/to/bench_render ...": more builds, each in turn.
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

# Two 1.2 s slow parts at 0.35 in a 10 s clip with the automatic cut's
# ramps (0.22 s at 0.675 before and after each): six slow stretches, 15.1 s
# of output.
segs="0:2.78:1,2.78:3:0.675,3:4.2:0.35,4.2:4.42:0.675,4.42:6.78:1,6.78:7:0.675,7:8.2:0.35,8.2:8.42:0.675,8.42:10:1"
# The slow stretches as "start length speed".
stretches="2.78 0.22 0.6750
3 1.2 0.3500
4.2 0.22 0.6750
6.78 0.22 0.6750
7 1.2 0.3500
8.2 0.22 0.6750"

# Prints "wall cpu" in seconds from a /usr/bin/time file.
times() {
  python3 -c "
w, u, s = map(float, open('$1').read().split()[-3:])
print(f'{w:.2f} {u + s:.2f}')"
}

# Ours: the whole render, vertical crop, signature and watermark, x264.
#   ours [PROGRAM]
ours() {
  local program="${1:-$bin}"
  rm -rf "$work/ours.mp4" "$work/program"
  /usr/bin/time -f "%e %U %S" -o "$work/time_ours.txt" \
    "$program" --clip "$clip" --out "$work/ours.mp4" --program "$work/program" \
    --segments "$segs" --slow optico >/dev/null
  times "$work/time_ours.txt"
}

# Plain ffmpeg: each slow stretch alone, one after the other, by the chain
# the program runs for a stretch made in one piece (the vertical crop of
# 1920x1080, 60 fps, the stretch slowed and interpolated, lossless x264).
serial() {
  /usr/bin/time -f "%e %U %S" -o "$work/time_serial.txt" bash -c '
    while read -r a len v; do
      ffmpeg -nostdin -hide_banner -nostats -v error -y -ss "$a" -t "$(python3 -c "print(f\"{$len + 0.5:.3f}\")")" -i "'"$clip"'" -an -sn -dn \
        -filter:v "crop=606:1080:656:2,fps=60,trim=start=0.000:end=$len,setpts=(PTS-STARTPTS)/$v,minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1,format=yuv420p,setsar=1" \
        -c:v libx264 -preset ultrafast -qp 0 "'"$work"'/part_$a.mkv"
    done <<< "'"$stretches"'"'
  times "$work/time_serial.txt"
}

median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"; }
cores() { python3 -c "print(f'{$2 / $1:.2f}')" "$1" "$2"; }

stage_line() {
  grep -ho "cámara lenta: .*" "$work"/program/*.log "$work"/program/*/*.log 2>/dev/null | tail -1 || true
}

rounds="${ROUNDS:-3}"
# The builds to time besides ours: BEFORE, and OTHERS as "label=path" words.
others=()
[ -n "${BEFORE:-}" ] && others+=("before=$BEFORE")
for o in ${OTHERS:-}; do others+=("$o"); done
labels=(ours) programs=("$bin")
for o in "${others[@]}"; do labels+=("${o%%=*}"); programs+=("${o#*=}"); done
echo "== $rounds rounds, plain serial stretches then ${labels[*]} (their order turned each round); load before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
sw=()
declare -A walls ratios
for r in $(seq "$rounds"); do
  read -r w c < <(serial); sw+=("$w")
  echo "round $r serial stretches: ${w} s wall, ${c} s CPU ($(cores "$w" "$c") cores), load $(cut -d' ' -f1 /proc/loadavg)"
  # The builds take turns going first, so none always follows the serial run.
  n=${#labels[@]}
  for k in $(seq 0 $((n - 1))); do
    i=$(( (k + r - 1) % n ))
    label=${labels[$i]}
    read -r o c < <(ours "${programs[$i]}")
    walls[$label]+="$o "
    ratios[$label]+="$(python3 -c "print(f'{$o / $w:.2f}')") "
    printf 'round %s %-14s %s s wall, %s s CPU (%s cores), load %s; %s\n' "$r" "$label:" "$o" "$c" \
      "$(cores "$o" "$c")" "$(cut -d' ' -f1 /proc/loadavg)" "$(stage_line)"
  done
done
s=$(median "${sw[@]}")
echo "medians: serial stretches ${s} s; load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for label in "${labels[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${walls[$label]})
  echo "medians: $label ${m} s; ratio $(python3 -c "print(f'{$m / $s:.2f}')") (per round: ${ratios[$label]% })"
done
ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets,r_frame_rate \
  -of csv=p=0 "$work/ours.mp4" | sed "s/^/frames and rate (ours): /"

#!/usr/bin/env bash
# Director render benchmark: the "director" job over three 1080p kill clips
# (one kill each, an effect sound and a zoom on each) against rendering the
# same three cuts one by one as exports, alternating, medians of 5 runs.
#   bench/run_director_render_bench.sh [WORK_FOLDER]    # RUNS=5, BIN=another build's program
# Needs the linux build (scripts/build linux) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_bench_director.XXXXXX)}"
bin="${BIN:-build/linux/bench/bench_director_render}"
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
clips="$work/clips"
program="$work/program"
rm -rf "$program"
mkdir -p "$program/data"
python3 tests/fixtures/make_clips.py "$clips" --bulk 1 3 --kills 1 --fake-videos >/dev/null
# One 5 s 1080p60 clip with sound, linked in place of each stand-in video.
ffmpeg -hide_banner -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=60:d=5" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=5" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/video.mp4"
find "$clips" -name '*.mp4' -exec ln -f "$work/video.mp4" {} \;
printf '[general]\nfirma =\n[video]\ncuadros_lentos = mezcla\ncodificador = x264\n' \
  > "$program/data/tolvana.ini"
"$bin" --clips "$clips" --program "$program" --runs "${RUNS:-5}"

#!/usr/bin/env bash
# Clip catalogue benchmark: 5,000 clips over 100 days (about 20,000
# statistics lines), then flash detection on a 60 s 1080p60 clip.
#   bench/run_clips_bench.sh [WORK_FOLDER]
# Needs the linux build (scripts/build linux) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_bench.XXXXXX)}"
bin=build/linux/bench/bench_clips
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
mkdir -p "$work"

echo "== generating 100 days x 50 clips in $work/clips"
python3 tests/fixtures/make_clips.py "$work/clips" --bulk 100 50

echo "== listing"
"$bin" --clips "$work/clips" --runs 5

echo "== files opened per clip (one full listing under strace)"
if command -v strace >/dev/null; then
  strace -f -e trace=openat,open -o "$work/strace.txt" "$bin" --clips "$work/clips" --runs 1 >/dev/null
  # One run builds 5,000 records (all days) and 50 (one day): 5,050 records.
  files=$(grep -v O_DIRECTORY "$work/strace.txt" | grep -cE '/clips/20|/ia/' || true)
  found=$(grep -v O_DIRECTORY "$work/strace.txt" | grep -E '/clips/20|/ia/' | grep -vc ENOENT || true)
  echo "file opens for 5,050 records: $files tried, $found found" \
       "($(python3 -c "print(f'{$files/5050:.2f} tried, {$found/5050:.2f} found per clip')"))"
else
  echo "strace not installed"
fi

echo "== flash detection on a 60 s 1080p60 clip"
clip="$work/largo_1080p60.mp4"
if [ ! -f "$clip" ]; then
  ffmpeg -hide_banner -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=60:d=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -vf "hue=s=0,drawbox=x=iw*0.62:y=ih*0.10:w=iw*0.30:h=ih*0.18:color=0xFFBE00:t=fill:enable='lt(mod(t,10),0.2)'" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$clip"
fi
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f "whole run: %e s wall, max RSS %M KiB (bench process)" "$bin" --video "$clip"
else
  "$bin" --video "$clip"
fi

#!/usr/bin/env bash
# Clip list benchmark: the whole clip list reply (records, list entries with
# score and effective cut, ranking) over 1,250, 2,500 and 5,000 generated
# clips, 10 % of them with a saved edit; cold (file cache of the clips and
# data folders evicted) and warm.
#   bench/run_clips_list_bench.sh [WORK_FOLDER]
# Needs the linux build (scripts/build linux) and ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_bench_list.XXXXXX)}"
bin=build/linux/bench/bench_clips_list
[ -x "$bin" ] || { echo "build first: scripts/build linux"; exit 1; }
mkdir -p "$work"

# Drops the clean pages of every file below the folders from the file cache.
evict() {
  python3 - "$@" <<'PY'
import os, sys
for top in sys.argv[1:]:
    for folder, _, files in os.walk(top):
        for name in files:
            try:
                fd = os.open(os.path.join(folder, name), os.O_RDONLY)
            except OSError:
                continue
            try:
                os.fsync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
PY
}

for days in 25 50 100; do
  clips="$work/clips_$days"
  program="$work/program_$days"
  echo "== $days days x 50 clips"
  python3 tests/fixtures/make_clips.py "$clips" --bulk "$days" 50 >/dev/null
  rm -rf "$program"
  mkdir -p "$program"
  "$bin" --clips "$clips" --program "$program" --prepare 10
  evict "$clips" "$program"
  "$bin" --clips "$clips" --program "$program" --runs 5
done

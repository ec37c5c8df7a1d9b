#!/usr/bin/env bash
# Director plan benchmark: the plan of one recipe (best 20, two effect rules,
# slow motion, a song by genre) over 250, 500 and 1,000 generated clips of 5
# kills each, every cache present, beside the catalogue listing it stands on;
# cold (file cache evicted, first plan of a process) and warm (medians of
# alternating runs).
#   bench/run_director_plan_bench.sh [WORK_FOLDER]
# Needs the linux build (scripts/build linux).
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-$(mktemp -d /tmp/tlv_bench_plan.XXXXXX)}"
bin=build/linux/bench/bench_director_plan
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

for days in 5 10 20; do
  clips="$work/clips_$days"
  program="$work/program_$days"
  echo "== $days days x 50 clips x 5 kills"
  python3 tests/fixtures/make_clips.py "$clips" --bulk "$days" 50 --kills 5 --fake-videos >/dev/null
  rm -rf "$program"
  mkdir -p "$program"
  "$bin" --clips "$clips" --program "$program" --prepare
  evict "$clips" "$program"
  "$bin" --clips "$clips" --program "$program" --runs 21
done

#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz (built by `cmake --workflow --preset
# fuzz`; this script builds nothing) for the given seconds each, default 60,
# on a copy of its seed corpus fuzz/corpus/<target>. Fails when a target
# fails; the input that made it fail is kept in build/fuzz/findings/.
#
#     fuzz/run-fuzzers.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
build=build/fuzz/fuzz
findings="$(pwd)/build/fuzz/findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"

# Saves fsync their files: on a memory file system that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

status=0
for corpus in fuzz/corpus/*/; do
  target="$(basename "$corpus")"
  if [ ! -x "$build/$target" ]; then
    echo "== $target: not built ($build/$target)" >&2
    status=1
    continue
  fi
  cp -r "$corpus" "$work/$target"
  log="$work/$target.log"
  echo "== $target: ${seconds}s"
  if "$build/$target" "$work/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
    grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1 || true
  else
    status=1
    echo "== $target FAILED; the end of its log:" >&2
    tail -n 80 "$log" >&2
    ls -l "$findings" >&2
  fi
done
exit "$status"

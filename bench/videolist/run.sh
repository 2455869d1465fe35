#!/usr/bin/env bash
# Video list file benchmark: the module's writer against the script doing the same with JSON.stringify in
# Node.js, for lists of 100, 10000 and 100000 videos. Usage: bench/videolist/run.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
runs=${2:-21}
cmake --build "$build" --target video-list-bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "median of $runs runs, script value to file in place; $(nproc) processors"
printf '%-8s %12s %12s %8s\n' items "ours ms" "node ms" ratio
for items in 100 10000 100000; do
  ours=$("$build/bench/video-list-bench" "$work" "$items" "$runs")
  node=$(node bench/videolist/run.js "$work" "$items" "$runs")
  printf '%-8s %12s %12s %8.2f\n' "$items" "$ours" "$node" "$(echo "$ours / $node" | bc -l)"
done

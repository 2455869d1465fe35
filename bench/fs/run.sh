#!/usr/bin/env bash
# File-system module benchmark: hash of a cached 1 GiB file against openssl dgst and coreutils' sums, and
# readFile/writeFile of 256 MiB through the script bridge against coreutils' base64.
# Usage: bench/fs/run.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
runs=${2:-5}
bash scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target rnfs-bench >/dev/null

# A disk folder, not a memory one: the figures are of reading files.
work=$(mktemp -d -p "${TERVALO_BENCH_DIR:-$PWD/$build}" fs-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "$(nproc) processors; $(openssl version)"
"$build/bench/rnfs-bench" hash "$work" "$runs"
"$build/bench/rnfs-bench" content "$work" "$PWD/$build/package/NativeModulesPrelude.cjs" "$PWD/bench/fs"

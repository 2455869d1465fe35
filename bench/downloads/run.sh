#!/usr/bin/env bash
# Download benchmark: the file-system module's downloads against curl -o, from nginx on loopback.
# Usage: bench/downloads/run.sh [build-folder] [more run.py options]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
shift || true
bash scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target download-bench >/dev/null
python3 bench/downloads/run.py --build "$build" "$@"

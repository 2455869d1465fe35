#!/usr/bin/env bash
# HTTP streaming benchmark: TervaloService under the test host against nginx on loopback.
# Usage: bench/http/run.sh [build-folder] [more run.py options]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
shift || true
bash scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target TervaloService appservice-host http-bench-server >/dev/null
python3 bench/http/run.py --build "$build" "$@"

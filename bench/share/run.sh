#!/usr/bin/env bash
# Share benchmark: time until /list of 100 short 720p/1080p videos, against ffmpegthumbnailer x nproc plus
# nginx on the folder. Usage: bench/share/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh --bench >&2
if [ -z "${TERVALO_PACKAGE:-}" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build build -j "$(nproc)" --target tervalo TervaloService >&2
  export TERVALO_PACKAGE=$PWD/build/package
fi
exec python3 bench/share/share_bench.py --runs "${1:-3}"

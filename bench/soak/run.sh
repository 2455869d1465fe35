#!/usr/bin/env bash
# Soak of the share (not in CI): builds, then runs soak.py: 100 clients of range reads for 10 minutes while the
# server restarts, then the app and the service killed and a full disk.
# Usage: bench/soak/run.sh [SECONDS [--soak-only] [--error-log FILE]]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${TERVALO_PACKAGE:-}" ]; then
  bash scripts/install-deps.sh >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build build -j "$(nproc)" --target tervalo TervaloService >&2
  export TERVALO_PACKAGE=$PWD/build/package
fi
exec python3 bench/soak/soak.py --seconds "${1:-600}" "${@:2}"

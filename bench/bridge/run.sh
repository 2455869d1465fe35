#!/usr/bin/env bash
# Bridge benchmark: a promise call from the script to a native method and back, and an event from native
# code to a listener, through the app's script bridge against a bare JSON-line echo between Node.js and a
# C++ program over the same kind of socket. Usage: bench/bridge/run.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
runs=${2:-5}
bash scripts/install-deps.sh
cmake --build "$build" --target bridge-bench >/dev/null
"$build/bench/bridge-bench" "$PWD/$build/package" "$PWD/bench/bridge/bridge-bench.js" "$runs"

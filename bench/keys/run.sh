#!/usr/bin/env bash
# Key latency benchmark: a key sent on the real app's control channel until the script's listener has
# printed its event, against the channel's own round trip ("state"). Usage: bench/keys/run.sh [build-folder]
# [presses]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
presses=${2:-500}
bash scripts/install-deps.sh
cmake --build "$build" --target key-latency-bench >/dev/null
"$build/bench/key-latency-bench" "$PWD/$build/package" \
  "$PWD/windows/modules/RNOrvelKeyBoard/tests/bundles/keys-app-test.js" "$presses"

#!/usr/bin/env bash
# The main job: installs what is needed, builds, then starts the app tervalo from the package folder with
# its sample bundle, which launches TervaloService and shows each event and each call's outcome. On a
# terminal, standard input is the window's control channel (docs/window-control.md); otherwise the bundle
# ends after its calls and the app with it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target tervalo TervaloService >&2
if [ -t 0 ]; then
  { echo '{"type":"launch"}'; cat; } | build/package/tervalo --control-fd 0
else
  TERVALO_SAMPLE_EXIT_WHEN_DONE=1 exec build/package/tervalo
fi

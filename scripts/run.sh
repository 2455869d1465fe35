#!/usr/bin/env bash
# The main job: installs what is needed, builds, then starts TervaloService under the test host, which
# reads requests as JSON lines from standard input and prints the replies.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build build -j "$(nproc)" --target TervaloService appservice-host >&2
if [ -t 0 ]; then
  echo 'Type one request per line, e.g. {"id": 1, "message": {"REQUEST_SERVICE_TYPE": 2, "filePath": "/etc/hostname"}}' >&2
  echo 'End with Ctrl-D.' >&2
fi
exec build/package/appservice-host

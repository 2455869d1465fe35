#!/usr/bin/env bash
# The main job: shares a folder of videos. Installs what is needed and builds, then runs the app tervalo with
# the share bundle until Ctrl+C or the end of input.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'TEXT'
usage: bash scripts/run.sh [FOLDER] [options]
Shares the videos of FOLDER (and its subfolders) with a device of the network: makes their posters, serves
the list, posters, videos and subtitles over HTTP and announces the server on UDP, until Ctrl+C or the end
of input.
  FOLDER            the videos to share (default: your XDG videos folder; when that holds no video, a small
                    sample folder made once in ~/.cache/tervalo/sample-videos)
  --port N          the HTTP port (default: the first free one from 8080)
  --address A       the address to serve on (default: 127.0.0.1, or the LAN address with --lan)
  --udp-port N      the UDP port the announcements go to (default: 52110)
  --lan             serve on the machine's LAN address and announce to the LAN's broadcast addresses
                    (without it nothing leaves this machine)
  -h, --help        this text
TEXT
}

folder=""
declare -A share=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --lan) share[LAN]=1 ;;
    --port | --address | --udp-port)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; usage >&2; exit 2; }
      name=${1#--}; name=${name//-/_}
      share[${name^^}]=$2
      shift ;;
    -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$folder" ] || { echo "run.sh: one folder only" >&2; exit 2; }
      folder=$1 ;;
  esac
  shift
done

video_pattern='.*\.(mp4|m4v|mkv|mov|avi|webm|wmv|flv|ts|m2ts|mts|mpg|mpeg|3gp|ogv)'
if [ -z "$folder" ]; then
  folder=$(xdg-user-dir VIDEOS 2>/dev/null || true)
  [ -n "$folder" ] && [ "$folder" != "$HOME" ] || folder="$HOME/Videos"
  if ! find "$folder" -maxdepth 8 -type f -iregex "$video_pattern" -print -quit 2>/dev/null | grep -q .; then
    folder="${XDG_CACHE_HOME:-$HOME/.cache}/tervalo/sample-videos"
  fi
fi
[ -d "$folder" ] || [ "$folder" = "${XDG_CACHE_HOME:-$HOME/.cache}/tervalo/sample-videos" ] ||
  { echo "run.sh: $folder is not a folder" >&2; exit 2; }

# TERVALO_PACKAGE names a built package folder to run as it is (the end-to-end tests use it).
package=${TERVALO_PACKAGE:-}
if [ -z "$package" ]; then
  bash scripts/install-deps.sh >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  cmake --build build -j "$(nproc)" --target tervalo TervaloService >&2
  package=$PWD/build/package
fi
if [ "$folder" = "${XDG_CACHE_HOME:-$HOME/.cache}/tervalo/sample-videos" ]; then
  echo "No video in your videos folder: sharing a sample folder, $folder" >&2
  bash scripts/make-sample-videos.sh "$folder"
fi

# The service's diagnostics go to a log file, so the terminal shows only what the share says.
if [ -z "${TERVALO_DEBUG_LOG:-}" ]; then
  export TERVALO_DEBUG_LOG="${XDG_CACHE_HOME:-$HOME/.cache}/tervalo/service.log"
  mkdir -p "$(dirname "$TERVALO_DEBUG_LOG")"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/stop"
for name in "${!share[@]}"; do
  export "TERVALO_SHARE_$name=${share[$name]}"
done
export TERVALO_SHARE_FOLDER=$folder TERVALO_SHARE_STOP_FILE=$work/stop TERVALO_SHARE_STATUS_FILE=$work/status
# We hold the stop channel's only writer; read-write so that opening never waits for the reader.
exec 3<>"$work/stop"
# A session of its own keeps the terminal's Ctrl+C from the app and the service: it reaches this script,
# which closes the stop channel, and the bundle then stops the server and the socket and ends the app.
setsid "$package/tervalo" --bundle "$package/bundles/share/index.windows.js" </dev/null 3>&- &
app=$!
cat >/dev/null <&0 3>&- &
input=$!
trap 'exec 3>&-' INT TERM
set +e
wait -n "$app" "$input"
exec 3>&-
kill "$input" 2>/dev/null
wait "$app"
status=$?
# A signal that interrupted the wait leaves the app still ending.
while kill -0 "$app" 2>/dev/null; do
  wait "$app"
  status=$?
done
# The app ends 3 when its script failed (docs/window-control.md); the share bundle's own status, when it
# wrote one, says more (1: it refused or failed).
if [ "$status" -eq 3 ]; then
  own=$(cat "$work/status" 2>/dev/null)
  [[ "$own" =~ ^[1-9][0-9]*$ ]] && status=$own
fi
exit "$status"

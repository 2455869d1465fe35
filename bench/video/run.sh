#!/usr/bin/env bash
# Thumbnail benchmark: ours (guarded and in-process) against the ffmpeg command line and ffmpegthumbnailer,
# on 1080p H.264, 720p H.264 and 1080p HEVC test videos. Usage: bench/video/run.sh [build-folder] [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
runs=${2:-9}
bash scripts/install-deps.sh --bench
cmake --build "$build" --target video-thumbnail-bench tervalo-thumbnailer TervaloService >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source=(-nostdin -v error -y -f lavfi)
ffmpeg "${source[@]}" -i testsrc2=s=1920x1080:r=25:d=4 -c:v libx264 -preset medium -pix_fmt yuv420p \
  "$work/h264-1080p.mp4"
ffmpeg "${source[@]}" -i testsrc2=s=1280x720:r=25:d=4 -c:v libx264 -preset medium -pix_fmt yuv420p \
  "$work/h264-720p.mp4"
ffmpeg "${source[@]}" -i testsrc2=s=1920x1080:r=25:d=4 -c:v libx265 -preset fast -pix_fmt yuv420p \
  -x265-params log-level=error "$work/hevc-1080p.mkv"

export TERVALO_THUMBNAILER="$PWD/$build/package/tervalo-thumbnailer"
echo "median of $runs runs, per thumbnail at width 320; $(nproc) processors"
for video in "$work"/h264-1080p.mp4 "$work"/h264-720p.mp4 "$work"/hevc-1080p.mkv; do
  # FFmpeg's warnings from the in-process runs are not part of the figures.
  "$build/bench/video-thumbnail-bench" "$video" "$work/out" "$runs" 2> >(grep -v '^\[' >&2)
done

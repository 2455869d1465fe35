#!/usr/bin/env bash
# Makes a small folder of sample videos from ffmpeg's test sources, with a subtitle file beside the first.
# Usage: scripts/make-sample-videos.sh FOLDER [COUNT] [SECONDS] [SIZE]    (defaults: 3 videos, 4 s, 1280x720)
set -euo pipefail
folder=${1:?usage: make-sample-videos.sh FOLDER [COUNT] [SECONDS] [SIZE]}
count=${2:-3}
seconds=${3:-4}
size=${4:-1280x720}
mkdir -p "$folder"
patterns=(testsrc2 smptebars rgbtestsrc mandelbrot testsrc)
for ((i = 1; i <= count; i++)); do
  pattern=${patterns[$(((i - 1) % ${#patterns[@]}))]}
  name=$(printf 'sample %02d.mp4' "$i")
  [ -s "$folder/$name" ] && continue
  # -t, not the source's duration option: mandelbrot has none.
  ffmpeg -loglevel error -nostdin -y -f lavfi -t "$seconds" -i "$pattern=size=$size:rate=25" \
    -f lavfi -i "sine=frequency=$((220 * i)):duration=$seconds" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart \
    "$folder/$name.part.mp4"
  mv "$folder/$name.part.mp4" "$folder/$name"
done
if [ ! -e "$folder/sample 01.srt" ]; then
  printf '1\r\n00:00:00,000 --> 00:00:02,000\r\nA sample subtitle\r\n\r\n2\r\n00:00:02,000 --> 00:00:04,000\r\nand a second line\r\n' \
    >"$folder/sample 01.srt"
fi

#!/usr/bin/env bash
# Renders the splash clip (VP9 with alpha, 2384x652, 24 fps, 6 s) and the update preview
# picture with ffmpeg. Run by hand when the artwork changes; the outputs are checked in.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
W=2384
H=652
# A gold mark grows in, then the name fades in beside it; everything else stays transparent.
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=black@0.0:s=${W}x${H}:r=24:d=6,format=rgba" \
  -filter_complex "\
[0]drawbox=x=560:y=176:w=300:h=300:color=0xF2B632@1:t=fill:enable='gte(t,0.3)',\
drawbox=x=620:y=236:w=180:h=30:color=0x3B2A12@1:t=fill:enable='gte(t,0.6)',\
drawbox=x=680:y=266:w=60:h=150:color=0x3B2A12@1:t=fill:enable='gte(t,0.8)',\
drawtext=fontfile=${font}:text='Tolva':fontsize=230:fontcolor=0xF5F5F5:x=940:y=190:alpha='min(1,max(0,(t-1.0)/0.8))',\
drawtext=fontfile=${font}:text='LAUNCHER':fontsize=70:fontcolor=0xF2B632:x=950:y=440:alpha='min(1,max(0,(t-1.6)/0.8))',\
format=yuva420p[v]" \
  -map "[v]" -c:v libvpx-vp9 -pix_fmt yuva420p -b:v 0 -crf 40 -deadline good -auto-alt-ref 0 -an \
  "$here/public/splash-logo.webm"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x141414:s=1122x1402:d=1,format=rgb24" \
  -vf "drawbox=x=80:y=120:w=962:h=600:color=0xF2B632@0.9:t=fill,\
drawtext=fontfile=${font}:text='Tolva 0.4.18':fontsize=96:fontcolor=0x3B2A12:x=140:y=360,\
drawtext=fontfile=${font}:text='What is new':fontsize=64:fontcolor=0xF5F5F5:x=80:y=820" \
  -frames:v 1 -c:v libwebp -quality 80 "$here/public/update-preview.webp"
echo "wrote public/splash-logo.webm and public/update-preview.webp"

#!/usr/bin/env bash
# Regenerates the launcher's artwork from nothing but Debian tools: the brand mark, the game's key
# art, title logo, thumbnail and background loop in ui/img, and the application icons in icons/.
# The pictures are drawn procedurally with a fixed random seed, so a rerun gives the same look.
# Usage: tools/art/make_art.sh            (installs imagemagick, ffmpeg and librsvg2-bin if missing)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
img="$here/ui/img"
icons="$here/icons"
mkdir -p "$img" "$icons"

need=()
command -v convert >/dev/null || need+=(imagemagick)
command -v ffmpeg >/dev/null || need+=(ffmpeg)
command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
if [ "${#need[@]}" -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

serif_bold="$(fc-match -f '%{file}' 'DejaVu Serif:bold')"

# fog_layer SEED WIDTH HEIGHT COLOUR STRENGTH OUT: a bank of fractal fog in one colour whose
# opacity follows the noise and fades out towards its top and bottom edges.
fog_layer() {
  local seed=$1 w=$2 h=$3 colour=$4 strength=$5 out=$6
  convert -seed "$seed" -size $((w / 2))x$((h / 2)) plasma:fractal -colorspace gray -blur 0x10 -auto-level \
    -resize "${w}x${h}!" -level 35%,100% \
    \( -size "1x${h}" gradient:black-white -function sinusoid 0.5,0,1,0 -scale "${w}x${h}!" \) \
    -compose multiply -composite -evaluate multiply "$strength" "$work/fog-alpha.png"
  convert -size "${w}x${h}" xc:"$colour" "$work/fog-alpha.png" -alpha off -compose copy_opacity -composite "$out"
}

# ---------------------------------------------------------------------------------------------
# Brand mark: a white disc cut along a tilted band, with a violet ring drawn inside the band.
cat > "$img/ombrax.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120" width="120" height="120">
  <defs>
    <mask id="band" maskUnits="userSpaceOnUse" x="0" y="0" width="120" height="120">
      <rect width="120" height="120" fill="#fff"/>
      <ellipse cx="60" cy="60" rx="56" ry="15" transform="rotate(-22 60 60)" fill="none" stroke="#000" stroke-width="15"/>
    </mask>
  </defs>
  <circle cx="60" cy="60" r="34" fill="#fff" mask="url(#band)"/>
  <ellipse cx="60" cy="60" rx="56" ry="15" transform="rotate(-22 60 60)" fill="none" stroke="#8B78FF" stroke-width="6"/>
</svg>
SVG

# ---------------------------------------------------------------------------------------------
# Application icons: the mark on a dark rounded square.
sed -e '1s|.*|<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120" width="120" height="120">\
  <defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1b1828"/><stop offset="1" stop-color="#0B0C10"/></linearGradient></defs>\
  <rect x="2" y="2" width="116" height="116" rx="26" fill="url(#bg)" stroke="#2a2640" stroke-width="2"/>\
  <g transform="translate(60 60) scale(.82) translate(-60 -60)">|' \
    -e '$s|</svg>|</g></svg>|' "$img/ombrax.svg" > "$work/icon.svg"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$work/icon.svg" -o "$work/icon-$size.png"
done
cp "$work/icon-32.png" "$icons/32x32.png"
cp "$work/icon-128.png" "$icons/128x128.png"
cp "$work/icon-256.png" "$icons/128x128@2x.png"
convert "$work"/icon-{16,24,32,48,64,128,256}.png "$icons/icon.ico"

# ---------------------------------------------------------------------------------------------
# Key art: a dusk sky over layered ridges, a lit watchtower on the right, a lone herald with a
# banner on the near cliff, low fog and drifting embers. Grey, gold and violet.
W=1672 H=941
python3 - "$work" "$W" "$H" <<'PY'
import math, random, sys
work, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(1672941)

def ridge(base, rough, step, seed_amp):
    pts, y = [], base
    for x in range(-20, W + 40, step):
        y += rnd.uniform(-rough, rough) + (base - y) * 0.08
        pts.append((x, y + seed_amp * math.sin(x / 170.0)))
    return pts

def polygon(pts):
    return "polygon " + " ".join(f"{x:.0f},{y:.0f}" for x, y in pts + [(W + 40, H + 20), (-20, H + 20)])

with open(f"{work}/far.mvg", "w") as f:
    f.write(f"fill '#2d2838' {polygon(ridge(H * 0.58, 14, 18, 26))}\n")
with open(f"{work}/mid.mvg", "w") as f:
    f.write(f"fill '#1b1822' {polygon(ridge(H * 0.70, 12, 14, 18))}\n")

# The near cliff rises towards the right where the tower stands.
near = []
for x in range(-20, W + 40, 12):
    t = x / W
    y = H * (0.90 - 0.26 * max(0.0, t - 0.45) ** 1.2) + rnd.uniform(-5, 5)
    near.append((x, y))
with open(f"{work}/near.mvg", "w") as f:
    f.write(f"fill '#0b0a0f' {polygon(near)}\n")
    # Watchtower: tapering body, battlements, spire, lit windows.
    tx, base = 1430, H * 0.70
    f.write(f"fill '#0b0a0f' polygon {tx-50},{H*0.86:.0f} {tx-34},{base-300} {tx+34},{base-300} {tx+50},{H*0.86:.0f}\n")
    f.write(f"fill '#0b0a0f' rectangle {tx-44},{base-330} {tx+44},{base-296}\n")
    for i in range(-44, 44, 16):
        f.write(f"fill '#0b0a0f' rectangle {tx+i},{base-346} {tx+i+9},{base-330}\n")
    f.write(f"fill '#0b0a0f' polygon {tx-26},{base-330} {tx},{base-470} {tx+26},{base-330}\n")
    f.write(f"fill '#0b0a0f' rectangle {tx-1},{base-500} {tx+1},{base-468}\n")
    for (wx, wy) in [(0, -250), (-14, -180), (12, -120), (0, -60)]:
        f.write(f"fill '#f3d68f' rectangle {tx+wx-4},{base+wy-9} {tx+wx+4},{base+wy+9}\n")
    # The herald: cloaked figure on a rock with a long staff and a torn banner.
    hx, hy = 1125, H * 0.835
    f.write(f"fill '#0b0a0f' polygon {hx-90},{H} {hx-70},{hy+10} {hx-30},{hy-2} {hx+40},{hy-4} {hx+80},{hy+12} {hx+110},{H}\n")
    f.write(f"fill '#08070b' polygon {hx-30},{hy} {hx-18},{hy-120} {hx-9},{hy-150} {hx+10},{hy-150} {hx+20},{hy-112} {hx+38},{hy}\n")
    f.write(f"fill '#08070b' circle {hx},{hy-162} {hx+11},{hy-162}\n")
    f.write(f"fill '#08070b' polygon {hx-9},{hy-172} {hx},{hy-188} {hx+9},{hy-172}\n")
    f.write(f"stroke '#08070b' stroke-width 5 line {hx+28},{hy+4} {hx+40},{hy-290}\n")
    f.write(f"fill '#08070b' stroke none polygon {hx+40},{hy-284} {hx+150},{hy-270} {hx+128},{hy-248} {hx+156},{hy-226} {hx+40},{hy-214}\n")

# Embers: small sparks, denser near the ground, drifting up and to the right.
with open(f"{work}/embers.mvg", "w") as f:
    for _ in range(150):
        x = rnd.uniform(500, W)
        y = H - (rnd.random() ** 1.6) * H * 0.85
        r = rnd.uniform(0.8, 2.6)
        a = rnd.uniform(0.35, 1.0)
        f.write(f"fill 'rgba(243,214,143,{a:.2f})' circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}\n")
PY

# Sky: violet-grey dusk brightening towards a golden horizon glow behind the tower.
convert -size ${W}x${H} gradient:'#120f1c'-'#4b4255' "$work/sky.png"
convert -size 1500x1100 radial-gradient:'rgba(243,214,143,0.95)'-'rgba(231,200,119,0)' "$work/glow.png"
convert -size 900x900 radial-gradient:'rgba(139,120,255,0.55)'-'rgba(139,120,255,0)' "$work/violet.png"
# Cloud and fog textures from seeded fractal noise.
convert -seed 7 -size 836x470 plasma:fractal -colorspace gray -blur 0x14 -auto-level \
  -resize ${W}x${H}! -level 30%,100% "$work/clouds.png"
fog_layer 11 $W $((H * 30 / 100)) '#bdb4cc' 0.55 "$work/fog-far.png"
fog_layer 13 $W $((H * 34 / 100)) '#ddd0b4' 0.45 "$work/fog-near.png"

convert "$work/sky.png" \
  \( "$work/clouds.png" -fill '#8d84a8' -colorize 55% -alpha set -channel A -evaluate set 38% +channel \) \
  -compose screen -composite \
  "$work/glow.png" -geometry +330-170 -compose screen -composite \
  "$work/violet.png" -geometry -250+-250 -compose screen -composite \
  -compose over -draw "$(cat "$work/far.mvg")" \
  "$work/fog-far.png" -geometry +0+$((H * 40 / 100)) -compose over -composite \
  -compose over -draw "$(cat "$work/mid.mvg")" \
  "$work/fog-near.png" -geometry +0+$((H * 56 / 100)) -compose over -composite \
  -compose over -draw "$(cat "$work/near.mvg")" \
  \( -size ${W}x${H} xc:none -draw "$(cat "$work/embers.mvg")" \( +clone -blur 0x4 \) -compose screen -composite \) \
  -compose screen -composite \
  \( -size ${W}x${H} radial-gradient:'rgba(0,0,0,0)'-'rgba(0,0,0,0.75)' \) -compose over -composite \
  -compose over -quality 84 -sampling-factor 4:2:0 -strip "$img/grayherald-keyart.jpg"

# ---------------------------------------------------------------------------------------------
# Title logo: spaced serif capitals in a gold gradient with a dark edge and a thin ornament.
TW=1100 TH=257
convert -size 2600x400 xc:none -font "$serif_bold" -pointsize 160 -kerning 16 \
  -gravity center -fill white -annotate +0+0 'GRAY HERALD' -trim +repage -resize '1030x150>' "$work/title-mask.png"
dims="$(identify -format '%w %h' "$work/title-mask.png")"; mw=${dims% *}; mh=${dims#* }
top=$(( TH - mh - 56 ))  # sits low so the subtitle under the logo follows closely
convert -size ${mw}x${mh} gradient:'#F8E7B0'-'#A07A38' "$work/title-fill.png"
convert "$work/title-fill.png" "$work/title-mask.png" -alpha off -compose copy_opacity -composite "$work/title-gold.png"
convert -size ${TW}x${TH} xc:none \
  \( "$work/title-mask.png" -alpha extract -morphology dilate disk:4 -blur 0x2 -background '#0a0908' -alpha shape \) \
  -gravity north -geometry +0+${top} -compose over -composite \
  "$work/title-gold.png" -gravity north -geometry +0+${top} -compose over -composite \
  -gravity northwest -fill '#E7C877' -stroke none \
  -draw "rectangle 330,$((top + mh + 36)) 522,$((top + mh + 38))" \
  -draw "rectangle 578,$((top + mh + 36)) 770,$((top + mh + 38))" \
  -draw "polygon 550,$((top + mh + 27)) 561,$((top + mh + 37)) 550,$((top + mh + 47)) 539,$((top + mh + 37))" \
  -strip PNG32:"$img/grayherald-title.png"

# ---------------------------------------------------------------------------------------------
# List thumbnail: the right part of the key art with the logo.
convert "$img/grayherald-keyart.jpg" -crop 1300x731+372+110 +repage -resize 480x270! \
  \( "$img/grayherald-title.png" -resize 300x \) -gravity center -geometry +0+60 -compose over -composite \
  -quality 82 -strip "$img/grayherald-thumb.jpg"

# ---------------------------------------------------------------------------------------------
# Background loop: the key art with two fog banks swaying against each other and embers rising;
# every motion completes whole cycles in six seconds, so the clip loops without a seam. Drawn at
# 1280 x 720 and stored at 960 x 540, 10 frames a second, one key frame a loop: the fog and embers
# are soft and slow, and a machine without video hardware decodes, scales and paints every frame on
# its CPU (each frame costs a repaint of the whole art under the page).
VW=1280 VH=720 OW=960 OH=540 FPS=10
fog_layer 23 $((VW + 160)) 300 '#cfc6dc' 0.5 "$work/fog-a.png"
fog_layer 29 $((VW + 160)) 240 '#e4d6b4' 0.42 "$work/fog-b.png"
python3 - "$work" "$VW" "$VH" <<'PY'
import random, sys
work, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(720)
with open(f"{work}/sparks.mvg", "w") as f:
    for _ in range(60):
        x, y = rnd.uniform(380, W - 4), rnd.uniform(4, H - 4)
        r = rnd.uniform(1.0, 2.4)
        f.write(f"fill 'rgba(243,214,143,{rnd.uniform(0.5, 1):.2f})' circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}\n")
PY
convert -size ${VW}x${VH} xc:none -draw "$(cat "$work/sparks.mvg")" \( +clone -blur 0x3 \) -compose screen -composite \
  \( +clone \) -append "$work/sparks.png"
convert "$img/grayherald-keyart.jpg" -resize ${VW}x${VH}^ -gravity center -extent ${VW}x${VH} "$work/base.png"

ffmpeg -y -loglevel error \
  -loop 1 -framerate $FPS -i "$work/base.png" \
  -loop 1 -framerate $FPS -i "$work/fog-a.png" \
  -loop 1 -framerate $FPS -i "$work/fog-b.png" \
  -loop 1 -framerate $FPS -i "$work/sparks.png" \
  -filter_complex "\
[0:v]format=yuv420p[bg];\
[bg][1:v]overlay=x='-80+80*sin(2*PI*t/6)':y=${VH}-300[a];\
[a][2:v]overlay=x='-80-80*sin(2*PI*t/6)':y=${VH}-220[b];\
[b][3:v]overlay=x='10*sin(2*PI*t/3)':y='-mod(t*${VH}/6\,${VH})',scale=${OW}:${OH}:flags=lanczos,format=yuv420p[v]" \
  -map "[v]" -t 6 -r $FPS -an -c:v libvpx-vp9 -b:v 0 -crf 34 -deadline good -cpu-used 1 -row-mt 1 \
  -pix_fmt yuv420p -g $((FPS * 6)) -movflags +faststart "$img/grayherald-loop.mp4"

du -ch "$img"/* "$icons"/* | tail -1

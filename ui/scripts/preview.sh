#!/bin/sh
# Builds the page and takes headless Chromium screenshots of its home view with a stand-in shell, for a
# quick look without the program. Usage: scripts/preview.sh [output-dir]   (needs chromium, python3)
set -eu
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-preview}")"
port=8765

npx vite build >/dev/null
count=$(find dist -type f | wc -l)
[ "$count" -eq 3 ] || { echo "dist holds $count files, expected 3" >&2; exit 1; }

site="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; rm -rf "$site"' EXIT
cp -r dist/. "$site/"
cp scripts/preview-stub.js "$site/preview-stub.js"
sed -i 's#<script type="module"#<script src="/preview-stub.js"></script>\n    <script type="module"#' "$site/index.html"
python3 -m http.server "$port" --bind 127.0.0.1 -d "$site" >/dev/null 2>&1 &
server=$!
sleep 1

mkdir -p "$out"
for shot in devices:'' empty:'?empty' error:'?error' settings:'?page=settings' shortcuts:'?page=shortcuts' about:'?page=about'; do
  name="${shot%%:*}"
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1040,760 \
    --virtual-time-budget=3000 --screenshot="$out/$name.png" "http://127.0.0.1:$port/${shot#*:}" 2>/dev/null
done
echo "screenshots in $out"

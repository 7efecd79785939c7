#!/usr/bin/env bash
# Takes the README's screenshots of the demo site: starts the vokhost of a
# build on a free loopback port with a temporary state folder, loads the demo
# ads, a credit-bank group and a login, and saves each page that matters as
# a PNG with headless Chromium (Debian's chromium package).
#   docs/screenshots.sh [BUILD_DIR] [OUT_DIR]    defaults: build/release docs/images
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=${2:-docs/images}
vokhost=$build/host/vokhost
[ -x "$vokhost" ] || { echo "no $vokhost: build first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "needs chromium: apt-get install -y chromium" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
state=$work/state
password=demo-password-$RANDOM$RANDOM

# The login, and a credit-bank group with two accounts, made through a page
# of a scratch site that shares the state folder.
mkdir -p "$state/files" "$work/seed"
echo "$password" | "$vokhost" passwd "$state/users" admin 2>/dev/null
cat >"$work/seed/seed.html" <<'EOF'
<vokCreditBank mode="addUser" group="members" username="admin" amount="25">
<vokCreditBank mode="addUser" group="members" username="alice" amount="3">
EOF
"$vokhost" render /seed.html --config examples/vokhost.toml --root "$work/seed" \
  --state "$state" >/dev/null 2>&1

"$vokhost" serve --config examples/vokhost.toml --state "$state" --listen 127.0.0.1:0 \
  >"$work/out" 2>"$work/err" &
pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^vokhost: serving .* on \(http://[^ ]*\)$|\1|p' "$work/out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { cat "$work/err" >&2; exit 1; }
login_url=${url/http:\/\//http://admin:$password@}

# The demo ads, imported on the administration page, then some page views so
# that the statistics have numbers.
cp examples/demo-ads.csv "$state/files/"
curl -fsS -u "admin:$password" -o /dev/null "${url}admin/ads.html" \
  --data-urlencode "vokBannerAd_Action=Import Now" \
  --data-urlencode "vokBannerAd_ImportFilename=demo-ads.csv"
for _ in $(seq 12); do curl -fsS -o /dev/null "${url}ads/"; done

sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
mkdir -p "$out"
# shot NAME URL: saves URL as OUT/NAME.png.
shot() {
  chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars "${sandbox[@]}" \
    --user-data-dir="$work/chromium" --window-size=1200,900 \
    --screenshot="$out/$1.png" "$2" >/dev/null 2>&1
  [ -s "$out/$1.png" ] || { echo "no screenshot of $2" >&2; exit 1; }
  echo "$out/$1.png"
}
shot index "$url"
shot card "${url}card/index.html?cardNumber=4111+1111+1111+1111"
shot ads "${url}ads/"
shot ads-stats "${url}ads/stats.html"
shot admin-ads "${login_url}admin/ads.html"
shot admin-credits "${login_url}admin/credits.html"
shot status "${login_url}_vokhost/"

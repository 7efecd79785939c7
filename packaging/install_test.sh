#!/usr/bin/env bash
# Installs a build to a temporary prefix and checks that the installed vokhost,
# started with no options but a free port from an empty working folder, finds
# its module, the installed demo site and the installed configuration (whose
# members' area needs a login), serves the start page, runs a tag, and stops
# cleanly on SIGTERM; that `vokhost check` without options reads the
# installed configuration too; that systemd accepts the installed unit; that
# vokhost check accepts the installed and the demo configuration; and
# that a module can be built against the installed interface header through
# vokhost-module.pc.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/err" ] && cat "$work/err" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/vokhost lib/quorvane/libquorvane.so share/vokhost/site/index.html \
         share/vokhost/demo-ads.csv etc/vokhost/vokhost.toml \
         lib/systemd/system/vokhost.service share/man/man1/vokhost.1 \
         etc/logrotate.d/vokhost include/vokhost/vok_interface.h \
         share/pkgconfig/vokhost-module.pc lib/vokhost/modules; do
  [ -e "$work/prefix/$f" ] || fail "$f not installed"
done
grep -q "^ExecStart=$work/prefix/bin/vokhost serve --config $work/prefix/etc/vokhost/vokhost.toml" \
  "$work/prefix/lib/systemd/system/vokhost.service" || fail "unit not configured with the prefix"
# The unit as systemd reads it: every key known, the binary and the man page there.
if command -v systemd-analyze >/dev/null; then
  verify=$(MANPATH="$work/prefix/share/man" systemd-analyze verify \
    "$work/prefix/lib/systemd/system/vokhost.service" 2>&1) || fail "unit: $verify"
  [ -z "$verify" ] || fail "unit: $verify"
fi

grep -q '^Type=notify$' "$work/prefix/lib/systemd/system/vokhost.service" || fail "unit not Type=notify"
# The installed configuration (and the demo's) hold only known keys, and the
# installed site's pages only known tags.
"$work/prefix/bin/vokhost" check --config "$work/prefix/etc/vokhost/vokhost.toml" \
  --state "$work/check-state" >"$work/check" 2>&1 || fail "vokhost check: $(cat "$work/check")"
"$work/prefix/bin/vokhost" check --config "$(dirname "$0")/../examples/vokhost.toml" \
  --state "$work/check-state" >"$work/check" 2>&1 || fail "vokhost check: $(cat "$work/check")"

# A module author's build: the header through pkg-config, the folder to install to.
export PKG_CONFIG_PATH="$work/prefix/share/pkgconfig"
[ "$(pkg-config --variable=moduledir vokhost-module)" = "$work/prefix/lib/vokhost/modules" ] ||
  fail "moduledir: $(pkg-config --variable=moduledir vokhost-module)"
# The example module of the README's "Writing a module", built as it says.
readme=$(dirname "$0")/../README.md
sed -n '/^## Writing a module/,/^## /p' "$readme" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$work/hello.c"
[ -s "$work/hello.c" ] || fail "no example module in the README"
cc -shared -fPIC -Wall -Werror $(pkg-config --cflags vokhost-module) -o "$work/hello.so" "$work/hello.c" ||
  fail "a module does not build against the installed header"

mkdir -p "$work/hello-site"
echo '<p><vokHello></p>' >"$work/hello-site/index.html"
[ "$("$work/prefix/bin/vokhost" render / --root "$work/hello-site" --module "$work/hello.so" \
     --state "$work/hello-state" 2>"$work/err")" = "<p>Hello</p>" ] || fail "the example module does not run"

mkdir "$work/run"
cd "$work/run"
# The files exist before the server's shell opens them, for the first look below.
: >"$work/out"
: >"$work/err"
"$work/prefix/bin/vokhost" serve --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
pid=$!
url=
for _ in $(seq 300); do  # up to 30 seconds on a loaded machine
  url=$(sed -n 's|^vokhost: serving .* on \(http://[^ ]*\)$|\1|p' "$work/out")
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || fail "vokhost exited"
  sleep 0.1
done
[ -n "$url" ] || fail "vokhost did not start"
grep -q "serving $work/prefix/share/vokhost/site on" "$work/out" || fail "wrong root: $(cat "$work/out")"

# Each answer is read whole before it is searched: with pipefail, a grep -q
# that stops reading early can fail curl's write and so the test.
start_page=$(curl -fsS "$url") || fail "start page not served"
grep -q "<title>Quorvane demo site</title>" <<<"$start_page" || fail "start page not served"
card_page=$(curl -fsS --data-urlencode "cardNumber=4111 1111 1111 1111" "${url}card/index.html") ||
  fail "card page not served"
grep -q '<strong id="answer">Yes</strong>' <<<"$card_page" || fail "card tag did not run"
grep -q "\[vokhost\] loaded " "$work/err" || fail "module load not logged to stderr"
# The installed configuration protects the members' area.
members=$(curl -s -o /dev/null -w '%{http_code}' "${url}credit/members/") || true
[ "$members" = 401 ] || fail "the members' area answered $members without a login, not 401"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ -f state/link.key ] || fail "no state in the working folder"

# `vokhost check` without options reads the installed configuration.
installed="$work/prefix/etc/vokhost/vokhost.toml"
echo '[colour]' >>"$installed"
if "$work/prefix/bin/vokhost" check >"$work/check" 2>&1; then
  fail "vokhost check did not read $installed"
fi
grep -qF "vokhost: $installed line $(wc -l <"$installed"): unknown table [colour]" "$work/check" ||
  fail "vokhost check: $(cat "$work/check")"
echo "ok: $url"

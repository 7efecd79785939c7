#!/usr/bin/env bash
# Checks the groups of scripts/install-deps: serving (scripts/run) takes none
# of the test and cross toolchains or the benchmark peers, and the test and
# bench groups hold everything serving needs besides their own.
set -euo pipefail
deps=$1/scripts/install-deps
serve=$("$deps" --list serve)
test=$("$deps" --list test)
bench=$("$deps" --list bench)
fail=0
for p in wine32:i386 g++-mingw-w64-i686 clang postgresql nginx valgrind chromium libgtest-dev; do
  if grep -qx -- "$p" <<<"$serve"; then echo "serve installs $p" >&2; fail=1; fi
done
if grep -q ':i386$' <<<"$serve"; then echo "serve needs the i386 architecture" >&2; fail=1; fi
for p in $serve; do
  grep -qx -- "$p" <<<"$test" || { echo "test lacks $p" >&2; fail=1; }
  grep -qx -- "$p" <<<"$bench" || { echo "bench lacks $p" >&2; fail=1; }
done
for p in wine32:i386 postgresql chromium libgtest-dev clang; do
  grep -qx -- "$p" <<<"$test" || { echo "test lacks $p" >&2; fail=1; }
done
for p in nginx wrk valgrind; do
  grep -qx -- "$p" <<<"$bench" || { echo "bench lacks $p" >&2; fail=1; }
done
exit $fail

#!/usr/bin/env bash
# Checks scripts/count-tests, the closing line of scripts/test, on the
# summaries of two ctest runs: skipped tests are counted apart from those
# that passed, failed ones apart from both.
set -euo pipefail
count=$1/scripts/count-tests
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
  1/5 Test  #1: ZoneTest.Local ....   Passed    0.01 sec
  2/5 Test  #2: EngineTest.OnPostgres ...***Skipped   0.01 sec
100% tests passed, 0 tests failed out of 5

Total Test time (real) =   0.30 sec

The following tests did not run:
	  2 - EngineTest.OnPostgres (Skipped)
	  4 - postgres.PostgresTest.Connects (Skipped)
80% tests passed, 1 tests failed out of 5

The following tests did not run:
	  3 - SnapshotTest.Reads (Skipped)

The following tests FAILED:
	  5 - PostgresEndToEnd.Clicks (Failed)
LOG
got=$("$count" "$log")
want="all stages: 6 passed, 1 failed, 3 skipped"
if [ "$got" != "$want" ]; then
  echo "got:  $got" >&2
  echo "want: $want" >&2
  exit 1
fi

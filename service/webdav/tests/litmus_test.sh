#!/bin/bash
# Runs every litmus suite against the real upload server over HTTPS, with the
# paired token as the Basic-auth password. Fails when a suite's passing count
# drops below what it is now (every test of every suite passes; "expect100"
# is skipped by litmus itself over TLS).
set -euo pipefail
HARNESS=$1
source "$(dirname "$0")/start_harness.sh"
cd "$work"
curl -sk -u "x:$token" -X MKCOL "$url/litmus/" -o /dev/null

declare -A expected=([basic]=16 [copymove]=13 [props]=30 [locks]=41 [http]=3)
failed=0
for suite in basic copymove props locks http; do
    output=$(TESTS=$suite timeout 300 litmus "$url/litmus/" x "$token" 2>&1 || true)
    summary=$(grep "summary for \`$suite'" <<<"$output" || true)
    passed=$(sed -n 's/.* \([0-9]*\) passed.*/\1/p' <<<"$summary")
    echo "$suite: ${summary:-no summary} (expected ${expected[$suite]} passed)"
    if [ "${passed:-0}" -lt "${expected[$suite]}" ]; then
        failed=1
        grep -E 'FAIL|WARNING' <<<"$output" || true
    fi
done
exit $failed

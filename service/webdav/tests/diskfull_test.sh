#!/bin/bash
# A full disk: the upload fails with 405 and leaves nothing in the save folder.
set -uo pipefail
HARNESS=$1
SAVE_FOLDER_TMPFS_SIZE=1m
source "$(dirname "$0")/start_harness.sh"
head -c 3000000 /dev/urandom > "$work/too-big"
code=$(curl -sk -u "x:$token" -T "$work/too-big" -o /dev/null -w '%{http_code}' "$url/too-big.mov")
listing=$(curl -sk -u "x:$token" -X PROPFIND -H 'Depth: 1' "$url/")
head -c 1000 /dev/urandom > "$work/small"
after=$(curl -sk -u "x:$token" -T "$work/small" -o /dev/null -w '%{http_code}' "$url/small.jpg")
echo "full disk answered $code; a small upload afterwards answered $after"
[ "$code" = 405 ] || exit 1
grep -q 'too-big' <<<"$listing" && { echo "a partial file is visible"; exit 1; }
[ "$after" = 201 ] || exit 1

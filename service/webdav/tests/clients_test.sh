#!/bin/bash
# Real clients against the real upload server over HTTPS: curl and rclone.
set -uo pipefail
HARNESS=$1
source "$(dirname "$0")/start_harness.sh"
failures=0
check() {  # check NAME CONDITION...
    local name=$1
    shift
    if "$@"; then echo "PASS $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
dav() { curl -sk -u "x:$token" "$@"; }
status() { dav -o /dev/null -w '%{http_code}' "$@"; }

# Three uploads of one name land side by side, each with its own content.
for n in 1 2 3; do printf 'upload %s' $n > "$work/photo$n"; done
for n in 1 2 3; do dav -T "$work/photo$n" "$url/IMG_0001.JPG" -o /dev/null; done
check "first upload keeps the name" [ "$(cat "$saveFolder/IMG_0001.JPG")" = "upload 1" ]
check "second upload is _1" [ "$(cat "$saveFolder/IMG_0001_1.JPG")" = "upload 2" ]
check "third upload is _2" [ "$(cat "$saveFolder/IMG_0001_2.JPG")" = "upload 3" ]

# A large body: curl waits for "100 Continue"; a chunked body has no length.
head -c 3000000 /dev/urandom > "$work/big"
check "large upload with 100-continue" [ "$(status -T "$work/big" "$url/big.mov")" = 201 ]
check "large upload stored whole" cmp -s "$work/big" "$saveFolder/big.mov"
check "chunked upload" [ "$(status -T - -H 'Transfer-Encoding: chunked' "$url/chunked.bin" < "$work/big")" = 201 ]
check "chunked upload stored whole" cmp -s "$work/big" "$saveFolder/chunked.bin"
check "download with range" [ "$(dav -r 10-19 "$url/big.mov" | od -An -tx1)" = "$(head -c 20 "$work/big" | tail -c 10 | od -An -tx1)" ]
check "propfind lists the uploads" bash -c "curl -sk -u 'x:$token' -X PROPFIND -H 'Depth: 1' '$url/' | grep -q '<D:href>/IMG_0001_2.JPG</D:href>'"

# A client killed mid-body leaves nothing behind, not even a hidden file.
before=$(ls -A "$saveFolder" | sort)
(head -c 2000000 /dev/urandom | curl -sk -u "x:$token" --limit-rate 200k -T - "$url/cut.mov" -o /dev/null) &
client=$!
sleep 1.5
kill $client; wait $client 2>/dev/null
sleep 0.5
check "cut-off upload leaves no file" [ "$(ls -A "$saveFolder" | sort)" = "$before" ]

# rclone as a WebDAV client copies a folder in and lists it.
mkdir -p "$work/album"
for n in 1 2 3 4 5; do head -c $((n * 10000)) /dev/urandom > "$work/album/IMG_$n.HEIC"; done
export RCLONE_CONFIG_PHONE_TYPE=webdav RCLONE_CONFIG_PHONE_URL="$url" RCLONE_CONFIG_PHONE_VENDOR=other
export RCLONE_CONFIG_PHONE_USER=phone RCLONE_CONFIG_PHONE_PASS=$(rclone obscure "$token")
check "rclone copies a folder in" rclone copy --no-check-certificate "$work/album" phone:album
check "rclone lists what it copied" [ "$(rclone lsf --no-check-certificate phone:album | sort | tr '\n' ' ')" = "IMG_1.HEIC IMG_2.HEIC IMG_3.HEIC IMG_4.HEIC IMG_5.HEIC " ]
check "rclone's files arrived intact" diff -r "$work/album" "$saveFolder/album"

# Five failures block the address (IPv6 loopback, so the rest of the test is not blocked).
for n in 1 2 3 4 5; do curl -sk -g -u "x:wrong" "https://[::1]:$port/" -o /dev/null; done
check "blocked address gets 429 even with the right token" [ "$(curl -sk -g -u "x:$token" -o /dev/null -w '%{http_code}' "https://[::1]:$port/ping")" = 429 ]
check "an unknown token gets 401" [ "$(curl -sk -u x:nope -o /dev/null -w '%{http_code}' "$url/ping")" = 401 ]

exit $((failures > 0))

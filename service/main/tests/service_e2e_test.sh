#!/bin/bash
# The whole service, end to end: the real binary in a network namespace of its
# own with a private avahi-daemon and a recording notification server. Pairs a
# phone over the control API, confirms, uploads, fails, revokes, decodes the
# QR code, watches the advertisement come and go, and shuts down.
# Exit 77 (skipped) when the namespace or avahi-daemon cannot be set up here.
set -uo pipefail
SERVICE=$1
source "$(dirname "$0")/../../testing/desktop_buses.sh"
trap stop_desktop EXIT

start_session_bus || { echo "SKIPPED: no session bus"; exit 77; }
start_mdns_namespace || { echo "SKIPPED: avahi-daemon in a network namespace could not start"; exit 77; }

failures=0
passed=0
check() {  # check NAME COMMAND...
    local name=$1
    shift
    if "$@"; then echo "PASS $name"; passed=$((passed + 1)); else echo "FAIL $name"; failures=$((failures + 1)); fi
}
equals() { [ "$1" = "$2" ] || { echo "  expected '$2', got '$1'"; return 1; }; }

home="$desktop_dir/home"
mkdir -p "$home"
log="$desktop_dir/service.log"
api=http://127.0.0.1:47653
# ip and env exec the service, so $! is its PID.
ip netns exec "$NETNS" env -i HOME="$home" PATH="$PATH" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$SERVICE" 2> "$log" &
service_pid=$!
wait_for 10 grep -q 'Brightmooring Terminal running' "$log" || { cat "$log"; exit 1; }
call() { in_netns curl -s "$@"; }
upload() {  # upload TOKEN PATH [CURL ARGS...]: prints the status code
    local token=$1 path=$2
    shift 2
    in_netns curl -sk -u "phone:$token" -o /dev/null -w '%{http_code}' "$@" "https://127.0.0.1:47652$path"
}
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
advertised() { browse_mdns _brightmooring._tcp | grep -qx "Brightmooring on $(hostname);47652"; }
withdrawn() { ! browse_mdns _brightmooring._tcp | grep -q Brightmooring; }

# Pairing answers a token, its id, the pinned fingerprint and a URL holding both.
pairing=$(call -X POST -d '{"deviceName": "Anna'"'"'s phone"}' $api/api/devices/pair)
token=$(json "['token']" <<<"$pairing")
fingerprint=$(openssl x509 -in "$home/.config/Brightmooring Terminal/cert.pem" -outform DER | sha256sum | cut -d' ' -f1)
check "pairing id is the token's first 8 characters" equals "$(json "['id']" <<<"$pairing")" "${token:0:8}"
check "pairing fingerprint is the certificate's" equals "$(json "['fingerprint']" <<<"$pairing")" "$fingerprint"
check "pairing URL carries token and fingerprint" equals "$(json "['pairingURL']" <<<"$pairing")" \
    "brightmooring://connect?host=127.0.0.1&port=47652&token=$token&fingerprint=$fingerprint"
check "pairing URL's & is escaped in the JSON text" grep -q 'host=127.0.0.1\\u0026port' <<<"$pairing"
check "new device is listed unconfirmed" equals "$(call $api/api/config | json "['devices'][0]['confirmed']")" False

# The start command brings up the upload server and its advertisement.
check "start answers running" equals "$(call -X POST $api/api/server/start)" '{"running":true}'
check "ping confirms the device" equals "$(upload "$token" /ping)" 200
check "device is confirmed" equals "$(call $api/api/config | json "['devices'][0]['confirmed']")" True
check "advertised while running" wait_for 10 advertised

# Batches: one upload, then three in quick succession.
echo one > "$desktop_dir/photo"
upload "$token" /IMG_0001.JPG -T "$desktop_dir/photo" > /dev/null
check "one upload: '1 photo received'" wait_for 10 notified 1 Brightmooring '1 photo received'
for n in 2 3 4; do upload "$token" "/IMG_000$n.JPG" -T "$desktop_dir/photo" > /dev/null; done
check "three uploads: '3 photos received'" wait_for 10 notified 1 Brightmooring '3 photos received'
check "notifications have no icon and no sound" equals \
    "$(jq -s '[.[] | select(.app_icon != "" or .hints["suppress-sound"] != true)] | length' "$NOTIFICATIONS")" 0

# Failed uploads: one disk-full notification per episode, and the status flag.
disk_full='Could not save photo — disk may be full'
for n in 1 2 3; do upload "$token" /missing/folder/x.jpg -T "$desktop_dir/photo" > /dev/null; done
check "three failures: one notification" wait_for 10 notified 1 Brightmooring "$disk_full"
sleep 0.5
check "still one notification" equals "$(notifications_with Brightmooring "$disk_full")" 1
check "status shows the transfer error" equals "$(call $api/api/status | json "['transferError']")" True
check "clear answers 204" equals "$(call -o /dev/null -w '%{http_code}' -X POST $api/api/transfer-error/clear)" 204
check "status is clear" equals "$(call $api/api/status | json "['transferError']")" False
upload "$token" /missing/folder/y.jpg -T "$desktop_dir/photo" > /dev/null
check "next failure notifies again" wait_for 10 notified 2 Brightmooring "$disk_full"

# The QR code holds a pairing URL with a token that is not registered.
call $api/api/qr -o "$desktop_dir/qr.png"
qr_url=$(zbarimg -q --raw "$desktop_dir/qr.png")
qr_token=$(sed -n 's/.*token=\([0-9a-f]*\)&.*/\1/p' <<<"$qr_url")
check "QR code decodes to a pairing URL" grep -q "^brightmooring://connect?host=127.0.0.1&port=47652&token=[0-9a-f]\{64\}&fingerprint=$fingerprint$" <<<"$qr_url"
check "QR token is not accepted" equals "$(upload "$qr_token" /ping)" 401

# Revocation refuses the token at once.
check "revoke answers 204" equals "$(call -o /dev/null -w '%{http_code}' -X DELETE "$api/api/devices/${token:0:8}")" 204
check "revoked token gets 401" equals "$(upload "$token" /ping)" 401
check "revoked device is gone from the file" bash -c "! grep -q '$token' '$home/.config/Brightmooring Terminal/config.json'"

# Only the tray app's requests are served: no foreign Host, no Origin.
check "a page's request (Origin) is refused" equals "$(call -o /dev/null -w '%{http_code}' -H 'Origin: http://example.com' $api/api/config)" 403
check "a rebound name (Host) is refused" equals "$(call -o /dev/null -w '%{http_code}' -H 'Host: attacker.example:47653' $api/api/config)" 403

# The stop command withdraws the advertisement.
check "stop answers stopped" equals "$(call -X POST $api/api/server/stop)" '{"running":false}'
check "withdrawn after stop" wait_for 10 withdrawn

# A second service finds the control port taken: fatal.
in_netns env -i HOME="$home" PATH="$PATH" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$SERVICE" 2> "$desktop_dir/second.log"
check "port 47653 taken: exit 1" equals "$?" 1
check "port 47653 taken: 'settings server: '" grep -q ' settings server: settings server port 47653: ' "$desktop_dir/second.log"

# SIGTERM while serving and advertising: everything stops, exit 0.
call -X POST $api/api/server/start > /dev/null
wait_for 10 advertised
kill -TERM $service_pid
wait $service_pid
check "SIGTERM: exit 0" equals "$?" 0
check "SIGTERM: 'shutting down...' logged last" bash -c "tail -1 '$log' | grep -q ' shutting down\.\.\.$'"
check "SIGTERM: advertisement withdrawn" wait_for 10 withdrawn

[ $failures -gt 0 ] && { echo "--- notifications"; cat "$NOTIFICATIONS"; echo "--- service log"; cat "$log"; }
echo "$passed passed, $failures failed"
exit $((failures > 0))

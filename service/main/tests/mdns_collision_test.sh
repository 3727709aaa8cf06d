#!/bin/bash
# Two computers with one host name on one link: each runs the service with its
# own avahi-daemon, and both stay findable, the second under the alternative
# name Avahi offers when it sees the first one's announcement.
# Exit 77 (skipped) when the namespaces or avahi-daemon cannot be set up here.
set -uo pipefail
SERVICE=$1
source "$(dirname "$0")/../../testing/desktop_buses.sh"
trap stop_desktop EXIT
start_mdns_link || { echo "SKIPPED: two avahi-daemons on a veth link could not start"; exit 77; }

start_service() {  # start_service NAMESPACE BUS NAME: runs a service there and starts its upload server
    mkdir -p "$desktop_dir/$3"
    ip netns exec "$1" env -i HOME="$desktop_dir/$3" PATH="$PATH" DBUS_SYSTEM_BUS_ADDRESS="$2" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$SERVICE" 2> "$desktop_dir/$3.log" &
    desktop_pids+=($!)
    wait_for 10 grep -q 'Brightmooring Terminal running' "$desktop_dir/$3.log" || return 1
    ip netns exec "$1" curl -s -X POST http://127.0.0.1:47653/api/server/start > /dev/null
}
seen_from_second_host() {
    DBUS_SYSTEM_BUS_ADDRESS="$SYSTEM_BUS2" NETNS="$NETNS2" browse_mdns _brightmooring._tcp
}
first_seen() { seen_from_second_host | grep -qx "Brightmooring on $(hostname);47652"; }
both_seen() { first_seen && seen_from_second_host | grep -qx "Brightmooring on $(hostname) #2;47652"; }

start_service "$NETNS" "$SYSTEM_BUS" first || exit 1
wait_for 15 first_seen || { echo "first instance never appeared"; exit 1; }
start_service "$NETNS2" "$SYSTEM_BUS2" second || exit 1
if wait_for 20 both_seen; then
    echo "1 passed, 0 failed"
else
    echo "expected both instances, saw:"
    seen_from_second_host
    echo "0 passed, 1 failed"
    exit 1
fi

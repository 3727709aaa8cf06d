# shellcheck shell=bash
# Sourced by end-to-end tests (as root). Private stand-ins for the desktop:
#   start_session_bus     a session D-Bus without service activation, with a
#                         recording notification server; sets
#                         DBUS_SESSION_BUS_ADDRESS and NOTIFICATIONS (a JSON-lines file)
#   start_mdns_namespace  a network namespace of our own (loopback only) with a
#                         private system bus and an avahi-daemon; sets NETNS and
#                         DBUS_SYSTEM_BUS_ADDRESS. Multicast never leaves the namespace.
#   stop_desktop          ends everything started here, by PID.
# Call the starters from the test's own shell (not in $(...)): they record PIDs.
TESTING_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop_dir=$(mktemp -d /tmp/bmoor-desktop.XXXXXX)
desktop_pids=()
NETNS=""

bus_config() {  # bus_config TYPE SOCKET
    cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}

wait_for() {  # wait_for SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.05
    done
}

start_bus() {  # start_bus TYPE NAME: prints nothing, leaves the socket at $desktop_dir/NAME.sock
    bus_config "$1" "$desktop_dir/$2.sock" > "$desktop_dir/$2.conf"
    dbus-daemon --config-file="$desktop_dir/$2.conf" --nofork > "$desktop_dir/$2.log" 2>&1 &
    desktop_pids+=($!)
    wait_for 5 test -S "$desktop_dir/$2.sock"
}

start_session_bus() {
    start_bus session session || return 1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$desktop_dir/session.sock"
    export NOTIFICATIONS="$desktop_dir/notifications.jsonl"
    : > "$NOTIFICATIONS"
    /usr/bin/python3 "$TESTING_DIR/recording_notifyd.py" "$NOTIFICATIONS" > "$desktop_dir/notifyd.log" 2>&1 &
    desktop_pids+=($!)
    wait_for 10 grep -q ready "$desktop_dir/notifyd.log"
}

start_mdns_namespace() {
    NETNS="bmoor$$"
    ip netns add "$NETNS" || return 1
    ip -n "$NETNS" link set lo up
    # A default route over loopback lets the service pick a local address; nothing leaves.
    ip -n "$NETNS" route add default dev lo src 127.0.0.1 2>/dev/null || true
    start_bus system system || return 1
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$desktop_dir/system.sock"
    cat > "$desktop_dir/avahi.conf" <<CONF
[server]
host-name=bmoor-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    mkdir -p /run/avahi-daemon
    ip netns exec "$NETNS" unshare -m --propagation private sh -c \
        "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f '$desktop_dir/avahi.conf' --no-drop-root --no-chroot --no-rlimits" \
        > "$desktop_dir/avahi.log" 2>&1 &
    desktop_pids+=($!)
    wait_for 10 grep -q 'Server startup complete' "$desktop_dir/avahi.log"
}

in_netns() { ip netns exec "$NETNS" "$@"; }

# Resolved instances of a service type as "name;port" lines (names unescaped).
browse_mdns() {
    in_netns avahi-browse -rpt "$1" 2>/dev/null | awk -F';' '$1=="=" {print $4";"$9}' |
        perl -pe 's/\\(\d{3})/chr($1)/ge' | sort -u
}

stop_desktop() {
    local pid
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "$NETNS" ] && ip netns del "$NETNS" 2>/dev/null
    rm -rf "$desktop_dir"
}

# How many notifications with exactly this summary and body were posted.
notifications_with() {  # notifications_with SUMMARY BODY
    jq -s --arg s "$1" --arg b "$2" '[.[] | select(.summary == $s and .body == $b)] | length' "$NOTIFICATIONS"
}

# True when exactly COUNT such notifications were posted (for wait_for).
notified() {  # notified COUNT SUMMARY BODY
    [ "$(notifications_with "$2" "$3")" = "$1" ]
}

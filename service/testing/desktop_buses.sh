# shellcheck shell=bash
# Sourced by end-to-end tests (as root). Private stand-ins for the desktop:
#   start_session_bus     a session D-Bus without service activation, with a
#                         recording notification server; sets
#                         DBUS_SESSION_BUS_ADDRESS and NOTIFICATIONS (a JSON-lines file)
#   start_mdns_namespace  a network namespace of our own (loopback only) with a
#                         private system bus and an avahi-daemon; sets NETNS and
#                         DBUS_SYSTEM_BUS_ADDRESS. Multicast never leaves the namespace.
#   start_mdns_link       two such hosts joined by a veth pair (NETNS, NETNS2;
#                         buses SYSTEM_BUS, SYSTEM_BUS2): multicast crosses only that link.
#   stop_desktop          ends everything started here, by PID.
# Call the starters from the test's own shell (not in $(...)): they record PIDs.
TESTING_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
desktop_dir=$(mktemp -d /tmp/bmoor-desktop.XXXXXX)
desktop_pids=()
desktop_netns=()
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

# start_avahi NAMESPACE INTERFACE BUS HOSTNAME: a private system bus (socket
# $desktop_dir/BUS.sock) and an avahi-daemon in the namespace, on INTERFACE only.
start_avahi() {
    local netns=$1 interface=$2 bus=$3 host=$4
    start_bus system "$bus" || return 1
    cat > "$desktop_dir/$bus-avahi.conf" <<CONF
[server]
host-name=$host
use-ipv4=yes
use-ipv6=no
allow-interfaces=$interface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    mkdir -p /run/avahi-daemon
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$desktop_dir/$bus.sock" ip netns exec "$netns" unshare -m --propagation private \
        sh -c "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon -f '$desktop_dir/$bus-avahi.conf' --no-drop-root --no-chroot --no-rlimits" \
        > "$desktop_dir/$bus-avahi.log" 2>&1 &
    desktop_pids+=($!)
    wait_for 10 grep -q 'Server startup complete' "$desktop_dir/$bus-avahi.log"
}

new_netns() {  # new_netns NAME: a namespace with loopback up, remembered for stop_desktop
    ip netns add "$1" || return 1
    desktop_netns+=("$1")
    ip -n "$1" link set lo up
}

# One host: the namespace NETNS (loopback only) whose avahi-daemon answers on
# DBUS_SYSTEM_BUS_ADDRESS.
start_mdns_namespace() {
    NETNS="bmoor$$"
    new_netns "$NETNS" || return 1
    # A default route over loopback lets the service pick a local address; nothing leaves.
    ip -n "$NETNS" route add default dev lo src 127.0.0.1 2>/dev/null || true
    start_avahi "$NETNS" lo system bmoor-test || return 1
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$desktop_dir/system.sock"
}

# Two hosts on one link: namespaces NETNS and NETNS2 joined by a veth pair with
# private addresses, each with its own avahi-daemon (buses SYSTEM_BUS, SYSTEM_BUS2).
start_mdns_link() {
    NETNS="bmoorA$$" NETNS2="bmoorB$$"
    new_netns "$NETNS" && new_netns "$NETNS2" || return 1
    ip link add "bva$$" type veth peer name "bvb$$" || return 1
    ip link set "bva$$" netns "$NETNS" && ip link set "bvb$$" netns "$NETNS2" || return 1
    ip -n "$NETNS" addr add 10.213.7.1/24 dev "bva$$" && ip -n "$NETNS" link set "bva$$" up
    ip -n "$NETNS2" addr add 10.213.7.2/24 dev "bvb$$" && ip -n "$NETNS2" link set "bvb$$" up
    start_avahi "$NETNS" "bva$$" system first-host && start_avahi "$NETNS2" "bvb$$" system2 second-host || return 1
    SYSTEM_BUS="unix:path=$desktop_dir/system.sock" SYSTEM_BUS2="unix:path=$desktop_dir/system2.sock"
}

in_netns() { ip netns exec "$NETNS" "$@"; }

# Resolved instances of a service type as "name;port" lines (names unescaped).
browse_mdns() {
    in_netns avahi-browse -rpt "$1" 2>/dev/null | awk -F';' '$1=="=" {print $4";"$9}' |
        perl -pe 's/\\(\d{3})/chr($1)/ge' | sort -u
}

stop_desktop() {
    local pid netns
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${desktop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for netns in "${desktop_netns[@]}"; do ip netns del "$netns" 2>/dev/null; done  # also removes the veth pair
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

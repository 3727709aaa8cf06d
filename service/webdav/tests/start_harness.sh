# Sourced by the protocol tests: starts the upload server harness over HTTPS in
# a temporary home with one paired token, and stops it when the test exits.
# Sets: work (temporary folder), token, port, url, saveFolder.
work=$(mktemp -d)
harness_pid=""
stop_harness() {
    [ -n "$harness_pid" ] && kill "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null
    rm -rf "$work"
}
trap stop_harness EXIT
token=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
export HOME="$work/home" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
if [ -n "${SAVE_FOLDER_TMPFS_SIZE:-}" ]; then
    # The save folder on a tiny tmpfs seen only by the server: a full disk on demand.
    mkdir -p "$HOME/Pictures/Brightmooring"
    unshare -m --propagation private sh -c 'mount -t tmpfs -o "size=$1" tmpfs "$2" && shift 2 && exec "$@"' sh \
        "$SAVE_FOLDER_TMPFS_SIZE" "$HOME/Pictures/Brightmooring" "$HARNESS" "$token" 0 > "$work/port" 2> "$work/server.log" &
else
    "$HARNESS" "$token" 0 > "$work/port" 2> "$work/server.log" &
fi
harness_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/port" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^port /{print $2}' "$work/port")
[ -n "$port" ] || { echo "upload server did not start:"; cat "$work/server.log"; exit 1; }
url="https://127.0.0.1:$port"
saveFolder="$HOME/Pictures/Brightmooring"

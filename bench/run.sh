#!/bin/bash
# Upload server benchmark over HTTPS on loopback: PUTs of SIZE bytes at 1 and 8
# connections, and PROPFIND Depth 1 over 21 entries; then the control API's
# status endpoint polled while 4 connections upload. With --with-nginx, Debian's
# nginx (with the WebDAV extension module) runs beside it with the same
# certificate, and the rounds interleave so both see the same machine.
#
#   bash bench/run.sh [--with-nginx] [--count N] [--size BYTES] [--rounds R]
set -euo pipefail
cd "$(dirname "$0")/.."
with_nginx=0 count=200 size=$((4 << 20)) rounds=3
while [ $# -gt 0 ]; do
    case $1 in
        --with-nginx) with_nginx=1 ;;
        --count) count=$2; shift ;;
        --size) size=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

bash scripts/install-deps.sh
[ $with_nginx = 1 ] && { dpkg -s nginx-light libnginx-mod-http-dav-ext >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light libnginx-mod-http-dav-ext >/dev/null; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target upload_bench upload_server_harness bmoor-terminal >/dev/null

work=$(mktemp -d)
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
token=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')

# Ours: the upload server with a paired token.
export HOME="$work/home" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$HOME"
build/service/webdav/upload_server_harness "$token" 0 > "$work/port" 2>/dev/null &
ours_pid=$!
pids+=("$ours_pid")
for _ in $(seq 100); do grep -q '^port ' "$work/port" 2>/dev/null && break; sleep 0.05; done
ours_port=$(awk '/^port /{print $2}' "$work/port")
ours_folder="$HOME/Pictures/Brightmooring"

if [ $with_nginx = 1 ]; then
    nginx_folder="$work/nginx-root"
    nginx_port=$((ours_port + 1))
    mkdir -p "$nginx_folder" "$work/nginx-tmp"
    cat > "$work/nginx.conf" <<CONF
load_module modules/ngx_http_dav_ext_module.so;
user root;
worker_processes 1;
daemon off;
error_log stderr error;
pid $work/nginx.pid;
events {}
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx-tmp;
    server {
        listen 127.0.0.1:$nginx_port ssl;
        ssl_certificate "$HOME/.config/Brightmooring Terminal/cert.pem";
        ssl_certificate_key "$HOME/.config/Brightmooring Terminal/key.pem";
        root $nginx_folder;
        client_max_body_size 0;
        dav_methods PUT DELETE MKCOL COPY MOVE;
        dav_ext_methods PROPFIND OPTIONS;
        location / {}
    }
}
CONF
    nginx -p /usr/share/nginx -c "$work/nginx.conf" &
    nginx_master=$!
    pids+=("$nginx_master")
    sleep 0.5
    nginx_pids="$nginx_master,$(pgrep -d, -P "$nginx_master")"
fi

prepare() {  # prepare FOLDER: an empty bench folder and 20 files for PROPFIND
    rm -rf "$1/bench" "$1/listing"
    mkdir -p "$1/bench" "$1/listing"
    for n in $(seq 20); do head -c 1000 /dev/zero > "$1/listing/IMG_$n.JPG"; done
}

run() {  # run LABEL PORT PIDS FOLDER
    for c in 1 8; do
        prepare "$4"
        build/bench/upload_bench --label "$1" --port "$2" --token "$token" --count "$count" --size "$size" \
            --concurrency $c --server-pid "$3"
    done
    build/bench/upload_bench --label "$1" --port "$2" --token "$token" --mode propfind --path /listing \
        --count 5000 --concurrency 4 --server-pid "$3"
}

# The control API's status, polled while uploads run: the real service in a
# network namespace of its own, so its fixed port never meets another one.
status_under_load() {
    local netns="bmoorbench$$" home="$work/service-home"
    ip netns add "$netns" && ip -n "$netns" link set lo up || { echo "status: no network namespace here, skipped"; return; }
    mkdir -p "$home"
    ip netns exec "$netns" env -i HOME="$home" PATH="$PATH" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent build/service/main/bmoor-terminal 2>/dev/null &
    local service=$!
    sleep 0.5
    ip netns exec "$netns" curl -s -X POST http://127.0.0.1:47653/api/server/start > /dev/null
    local paired device_token
    paired=$(ip netns exec "$netns" curl -s -X POST -d '{"deviceName":"bench"}' http://127.0.0.1:47653/api/devices/pair)
    device_token=$(sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p' <<<"$paired")
    ip netns exec "$netns" curl -sk -u "b:$device_token" -X MKCOL https://127.0.0.1:47652/bench > /dev/null
    ip netns exec "$netns" build/bench/upload_bench --label uploads --port 47652 --token "$device_token" \
        --count "$count" --size "$size" --concurrency 4 &
    local uploads=$!
    sleep 0.3
    ip netns exec "$netns" build/bench/upload_bench --label status --mode status --port 47653 --token unused \
        --count 5000 --concurrency 1 --server-pid "$service"
    wait "$uploads"
    kill "$service"; wait "$service" 2>/dev/null
    ip netns del "$netns"
}

for round in $(seq "$rounds"); do
    echo "round $round"
    run ours "$ours_port" "$ours_pid" "$ours_folder"
    [ $with_nginx = 1 ] && run nginx "$nginx_port" "$nginx_pids" "$nginx_folder"
done
status_under_load

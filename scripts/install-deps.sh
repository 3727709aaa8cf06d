#!/bin/bash
# Installs every Debian package needed to build, run and test both programs. Run as root.
# Idempotent, and quick when everything is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake pkg-config ccache
  libboost1.81-dev libssl-dev nlohmann-json3-dev libexpat1-dev
  libqrencode-dev libpng-dev libavahi-client-dev libnotify-dev
  libgtest-dev libgmock-dev
  curl litmus rclone python3 procps iproute2 util-linux
  dbus-daemon avahi-daemon avahi-utils python3-dbus python3-gi gir1.2-glib-2.0 zbar-tools jq perl openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# With no init system, apt must never start daemons (avahi-daemon would multicast on the real network).
if [ ! -x /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

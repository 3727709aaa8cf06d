#!/bin/bash
# Installs what is needed, builds, and runs the transfer service in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)" --target bmoor-terminal
exec build/service/main/bmoor-terminal

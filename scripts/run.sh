#!/usr/bin/env bash
# Installs what is missing, builds ZOR Client into its installed layout under build/stage and starts it.
# Arguments go to the program. Without a display the program runs under a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_WERROR=ON
cmake --build build -j "$(nproc)" --target zor_client

program=build/stage/bin/zor-client
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$program" "$@"
fi
exec "$program" "$@"

#!/bin/sh
# Runs a test command in a private network namespace of its own (loopback up, the multicast range
# routed on it), so that the fixed ports and the discovery group it binds meet no other program on
# the machine. Where no namespace can be made (not root, unshare refused, no ip tool) the command
# runs as it is, and the ctest resource locks keep such tests apart.
setup='ip link set lo up && ip route add 224.0.0.0/4 dev lo'
if unshare -n sh -c "$setup" >/dev/null 2>&1; then
  exec unshare -n sh -c "$setup && exec \"\$@\"" sh "$@"
fi
exec "$@"

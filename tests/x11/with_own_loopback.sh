#!/usr/bin/env bash
# with_own_loopback.sh COMMAND...: runs COMMAND in a network namespace of its
# own, whose only interface is a loopback of its own. A test that stands in
# for the highscore script must listen on the port built into the program,
# which another test on the same machine may hold meanwhile; in here the port
# is free. The X server is still reached through its socket file. Where no
# namespace can be made, COMMAND shares the machine's loopback, and this says so.
set -euo pipefail
inside='ip link set lo up && exec "$@"'
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c "$inside" sh "$@"
elif unshare --user --map-root-user --net true 2>/dev/null; then
    exec unshare --user --map-root-user --net sh -c "$inside" sh "$@"
fi
echo "with_own_loopback.sh: no network namespace can be made here: the machine's loopback is shared" >&2
exec "$@"

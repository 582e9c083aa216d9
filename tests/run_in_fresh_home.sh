#!/bin/sh
# Runs a test program with a stand-in home made for this run alone and removed after it, so
# that no run sees what an earlier one stored and none writes to the user's configuration. The
# program's single-instance lock lives there too, so tests never meet a running program.
home=$(mktemp -d "${TMPDIR:-/tmp}/kalvenor-test-home.XXXXXX") || exit 1
# Without a session bus the toolkit's D-Bus thread would start the bus's launcher, a fork
# from a threaded process that can hang under the sanitizers: tests get a bus address that
# refuses at once instead.
DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent}" \
    KALVENOR_STANDIN_HOME="$home" KALVENOR_INSTANCE_DIR="$home" "$@"
rc=$?
rm -rf "$home"
exit "$rc"

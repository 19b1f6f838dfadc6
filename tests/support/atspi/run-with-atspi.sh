#!/usr/bin/env bash
# Runs a command on a private session bus of its own, where the
# accessibility bus (at-spi-bus-launcher, with its registry) starts when the
# first application asks for it, as in a desktop session with a screen
# reader. Qt's accessibility bridge is switched on, as a screen reader would
# switch it on.
#   run-with-atspi.sh COMMAND [ARGUMENTS...]
set -euo pipefail
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export NO_AT_BRIDGE=0
# Without a desktop the launcher would read the desktop's settings; the
# defaults are what is wanted.
export GSETTINGS_BACKEND=memory
# The accessibility bus is started before the program, as a desktop session
# starts it: Qt's bridge joins it at start, and only when it is there.
exec dbus-run-session -- bash -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null
    exec "$@"' run-with-atspi "$@"

#!/usr/bin/env bash
# A real, headless Wayland desktop for the tests, started once for a whole
# test run, next to the X11 one of tests/support/harness.sh:
#
#   source tests/support/wayland/harness.sh; wayland_harness_start; ...; wayland_harness_stop
#
# Call wayland_harness_start from the long-lived shell itself, not from a
# subshell: every process of the session ends when that shell goes away.
#
# What runs, all as the unprivileged uid 65534 (sway refuses to run as root),
# with a private XDG_RUNTIME_DIR, HOME, XDG_CONFIG_HOME and XDG_DATA_HOME:
# - a private session bus (dbus-daemon --session);
# - sway on the headless backend with the pixman renderer and no Xwayland, with
#   three outputs of different sizes, each a solid colour (VC_WAYLAND_OUTPUTS);
# - PipeWire, WirePlumber and pipewire-pulse, whose PulseAudio server has a
#   default source "mic" that hears a continuous 440 Hz tone, as on the X11
#   side;
# - the ScreenCast portal: xdg-desktop-portal with our patched
#   xdg-desktop-portal-wlr (build-portal-backend.sh), run with
#   XDPW_PERSIST_MODE=permanent so that restore tokens are honoured.
#
# The backend casts one output per portal session. Its output dialog is
# chooser.sh, which answers like a person picking HEADLESS-1, then 2, then 3,
# then 1 again, and logs one line per question (VC_WAYLAND_CHOOSER_LOG).
#
# Nothing of the session is exported into the calling shell except
# VC_WAYLAND_ENV, the path of a file of KEY=value lines describing it
# (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, SWAYSOCK,
# PULSE_SERVER, ...): the X11 tests keep their own environment. Run a command
# inside the session with run-in-session.sh.

WAYLAND_HARNESS_UID=65534
WAYLAND_HARNESS_DIR=""
WAYLAND_HARNESS_PIDS=()
WAYLAND_HARNESS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WAYLAND_HARNESS_ROOT=$(cd "$WAYLAND_HARNESS_HERE/../../.." && pwd)
# name, size, background: sizes differ so that a test can tell the casts apart.
WAYLAND_HARNESS_OUTPUTS=(
    "HEADLESS-1 1920x1080 #1d4e89"
    "HEADLESS-2 1280x720 #2e7d32"
    "HEADLESS-3 1024x768 #8e44ad"
)
# The session's environment, as given to every process started in it.
WAYLAND_HARNESS_ENV=()

wayland_harness_log() { printf 'wayland harness: %s\n' "$*" >&2; }

# Runs a command as the session's uid with the session's environment.
wayland_harness_as_user() {
    setpriv --reuid=$WAYLAND_HARNESS_UID --regid=$WAYLAND_HARNESS_UID --clear-groups -- \
        env -i "${WAYLAND_HARNESS_ENV[@]}" "$@"
}

# Starts a long-running process of the session in the background, logging to
# logs/NAME.log. --pdeathsig ends it with the shell that started it, should
# wayland_harness_stop never run.
wayland_harness_spawn() {
    local name=$1
    shift
    setpriv --reuid=$WAYLAND_HARNESS_UID --regid=$WAYLAND_HARNESS_UID --clear-groups --pdeathsig TERM -- \
        env -i "${WAYLAND_HARNESS_ENV[@]}" "$@" >"$WAYLAND_HARNESS_DIR/logs/$name.log" 2>&1 &
    WAYLAND_HARNESS_PIDS+=("$name:$!")
    echo "$name $!" >>"$WAYLAND_HARNESS_DIR/pids"
}

# Waits up to 10 s until the command succeeds; fails naming what did not come
# up, with the end of its log, or when that process ended meanwhile.
wayland_harness_wait() {
    local what=$1 name=$2
    shift 2
    local pid deadline=$((${EPOCHREALTIME/./} + 10000000))
    pid=$(awk -v n="$name" '$1 == n {print $2}' "$WAYLAND_HARNESS_DIR/pids")
    while [ "${EPOCHREALTIME/./}" -lt "$deadline" ]; do
        "$@" >/dev/null 2>&1 && return 0
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            wayland_harness_log "$name ended before $what; the end of its log:"
            tail -n 15 "$WAYLAND_HARNESS_DIR/logs/$name.log" >&2
            return 1
        fi
        sleep 0.02
    done
    wayland_harness_log "no $what after 10 s; the end of $name's log:"
    tail -n 15 "$WAYLAND_HARNESS_DIR/logs/$name.log" >&2
    return 1
}

wayland_harness_has_owner() {
    wayland_harness_as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

# The session's folders and configuration files.
wayland_harness_prepare() {
    local d=$WAYLAND_HARNESS_DIR
    mkdir -p "$d/runtime" "$d/home/.config/sway" "$d/home/.config/xdg-desktop-portal-wlr" \
        "$d/home/.local/share" "$d/home/.cache" "$d/dbus/services" "$d/logs"
    chmod 700 "$d/runtime"
    : >"$d/pids"

    # Only the services the portal needs can be started on demand: the
    # system's activation file for xdg-desktop-portal-wlr would start the
    # unpatched backend behind our back.
    cat >"$d/dbus/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$d/runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$d/dbus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    cat >"$d/dbus/services/org.freedesktop.impl.portal.PermissionStore.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.impl.portal.PermissionStore
Exec=/usr/libexec/xdg-permission-store
EOF

    local sway="$d/home/.config/sway/config" x=0 entry name size colour names=""
    {
        echo "xwayland disable"
        echo "default_border none"
        for entry in "${WAYLAND_HARNESS_OUTPUTS[@]}"; do
            read -r name size colour <<<"$entry"
            echo "output $name resolution ${size}@60Hz position $x,0 bg $colour solid_color"
            x=$((x + ${size%x*}))
        done
    } >"$sway"

    for entry in "${WAYLAND_HARNESS_OUTPUTS[@]}"; do
        read -r name size colour <<<"$entry"
        names="$names $name"
    done
    echo 0 >"$d/chooser-state"
    # As on the X11 side: Qt then lists no ALSA pseudo-devices.
    : >"$d/alsa-empty.conf"
    : >"$d/chooser.log"
    cat >"$d/home/.config/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
chooser_type=simple
chooser_cmd=exec '$WAYLAND_HARNESS_HERE/chooser.sh' '$d/chooser-state' '$d/chooser.log'$names
EOF
    chown -R "$WAYLAND_HARNESS_UID:$WAYLAND_HARNESS_UID" "$d"
}

wayland_harness_start_audio() {
    local r=$WAYLAND_HARNESS_DIR/runtime
    wayland_harness_spawn pipewire pipewire
    wayland_harness_wait "PipeWire socket" pipewire test -S "$r/pipewire-0" || return 1
    wayland_harness_spawn wireplumber wireplumber
    wayland_harness_spawn pipewire-pulse pipewire-pulse
    wayland_harness_wait "PulseAudio server on PipeWire" pipewire-pulse \
        wayland_harness_as_user pactl info || return 1
    # The same microphone as on the X11 side: a null sink "feed" that a tone
    # plays into, and "mic", a source hearing its monitor.
    wayland_harness_as_user pactl load-module module-null-sink sink_name=feed rate=44100 channels=1 \
        sink_properties=device.description=Feed >/dev/null &&
        wayland_harness_as_user pactl load-module module-remap-source source_name=mic master=feed.monitor channels=1 \
            source_properties=device.description=Microphone >/dev/null || {
        wayland_harness_log "pipewire-pulse refused the feed sink or the mic source"
        return 1
    }
    # One process (no pipe), so that stopping it leaves nothing behind; 0.251
    # is -12 dBFS, the X11 side's level.
    wayland_harness_spawn tone gst-launch-1.0 -q audiotestsrc wave=sine freq=440 volume=0.251 is-live=true \
        ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! pulsesink device=feed
    # WirePlumber keeps the default device; it has to be up for that.
    wayland_harness_wait "default source" wireplumber \
        eval 'wayland_harness_as_user pactl set-default-source mic && wayland_harness_as_user pactl get-default-source | grep -qx mic' ||
        return 1
    wayland_harness_as_user pactl set-default-sink feed >/dev/null 2>&1 || true
}

# Checks that sway gave every output the size asked for.
wayland_harness_check_outputs() {
    local got entry name size colour
    got=$(wayland_harness_as_user swaymsg -s "$1" -t get_outputs -r |
        /usr/bin/python3 -c 'import json,sys
for o in json.load(sys.stdin):
    m = o.get("current_mode") or {}
    print(o["name"], "%dx%d" % (m.get("width", 0), m.get("height", 0)), "active" if o.get("active") else "inactive")')
    for entry in "${WAYLAND_HARNESS_OUTPUTS[@]}"; do
        read -r name size colour <<<"$entry"
        grep -qx "$name $size active" <<<"$got" || {
            wayland_harness_log "sway did not give $name the size $size; its outputs: $(tr '\n' ';' <<<"$got")"
            return 1
        }
    done
}

wayland_harness_start() {
    local t0=$EPOCHREALTIME
    local backend
    backend=$(bash "$WAYLAND_HARNESS_HERE/build-portal-backend.sh") || {
        wayland_harness_log "cannot build the patched xdg-desktop-portal-wlr"
        return 1
    }
    WAYLAND_HARNESS_DIR=$(mktemp -d /tmp/vellumcast-wayland.XXXXXX)
    chmod 755 "$WAYLAND_HARNESS_DIR"
    local d=$WAYLAND_HARNESS_DIR
    # Tests run the program from the build tree as the session's uid.
    setpriv --reuid=$WAYLAND_HARNESS_UID --regid=$WAYLAND_HARNESS_UID --clear-groups -- \
        test -r "$WAYLAND_HARNESS_HERE/run-in-session.sh" -a -x "$backend" || {
        wayland_harness_log "uid $WAYLAND_HARNESS_UID cannot read $WAYLAND_HARNESS_ROOT; the Wayland tests run the" \
            "program as that user, so the checkout must be readable by others (chmod o+rx on its folders)"
        return 1
    }
    wayland_harness_prepare

    local r="$d/runtime"
    WAYLAND_HARNESS_ENV=(
        PATH=/usr/local/bin:/usr/bin:/bin
        LANG=C.UTF-8
        HOME="$d/home"
        XDG_RUNTIME_DIR="$r"
        XDG_CONFIG_HOME="$d/home/.config"
        XDG_DATA_HOME="$d/home/.local/share"
        XDG_CACHE_HOME="$d/home/.cache"
        XDG_CURRENT_DESKTOP=sway
        XDG_SESSION_TYPE=wayland
        DBUS_SESSION_BUS_ADDRESS="unix:path=$r/bus"
        PULSE_SERVER="unix:$r/pulse/native"
    )

    wayland_harness_spawn dbus dbus-daemon --nofork --nopidfile --config-file="$d/dbus/session.conf"
    wayland_harness_wait "session bus" dbus test -S "$r/bus" || return 1

    local WLR_ENV=(WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
        "WLR_HEADLESS_OUTPUTS=${#WAYLAND_HARNESS_OUTPUTS[@]}")
    wayland_harness_spawn sway env "${WLR_ENV[@]}" sway --config "$d/home/.config/sway/config"
    local sway_pid
    sway_pid=$(awk '$1 == "sway" {print $2}' "$d/pids")
    local swaysock="$r/sway-ipc.$WAYLAND_HARNESS_UID.$sway_pid.sock"
    wayland_harness_wait "sway IPC socket" sway test -S "$swaysock" || return 1
    local display
    display=$(cd "$r" && ls wayland-[0-9]* 2>/dev/null | grep -v '\.lock$' | head -n 1)
    [ -n "$display" ] || { wayland_harness_log "sway made no Wayland socket"; return 1; }
    WAYLAND_HARNESS_ENV+=(WAYLAND_DISPLAY="$display" SWAYSOCK="$swaysock")
    wayland_harness_wait "outputs of the asked sizes" sway wayland_harness_check_outputs "$swaysock" || {
        wayland_harness_check_outputs "$swaysock"
        return 1
    }

    wayland_harness_start_audio || return 1

    # VC_WAYLAND_PORTAL_LOGLEVEL=DEBUG (or TRACE) makes logs/xdpw.log tell more.
    wayland_harness_spawn xdpw env XDPW_PERSIST_MODE=permanent "$backend" --loglevel="${VC_WAYLAND_PORTAL_LOGLEVEL:-INFO}"
    wayland_harness_wait "wlr portal backend on the bus" xdpw \
        wayland_harness_has_owner org.freedesktop.impl.portal.desktop.wlr || return 1
    wayland_harness_spawn portal /usr/libexec/xdg-desktop-portal --replace
    wayland_harness_wait "org.freedesktop.portal.Desktop on the bus" portal \
        wayland_harness_has_owner org.freedesktop.portal.Desktop || return 1

    local outputs="" entry name size colour
    for entry in "${WAYLAND_HARNESS_OUTPUTS[@]}"; do
        read -r name size colour <<<"$entry"
        outputs="$outputs${outputs:+,}$name:$size:$colour"
    done
    {
        printf '%s\n' "${WAYLAND_HARNESS_ENV[@]}"
        echo "QT_QPA_PLATFORM=wayland"
        echo "ALSA_CONFIG_PATH=$d/alsa-empty.conf"
        echo "VC_WAYLAND_UID=$WAYLAND_HARNESS_UID"
        echo "VC_WAYLAND_DIR=$d"
        echo "VC_WAYLAND_FIXTURE=$WAYLAND_HARNESS_HERE"
        echo "VC_WAYLAND_OUTPUTS=$outputs"
        echo "VC_WAYLAND_CHOOSER_LOG=$d/chooser.log"
        echo "VC_WAYLAND_CHOOSER_STATE=$d/chooser-state"
        echo "VC_WAYLAND_PIDS=$d/pids"
    } >"$d/env"
    export VC_WAYLAND_ENV="$d/env"
    wayland_harness_log "session in $d (sway on $display, outputs $outputs) up in" \
        "$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.2f", b - a}') s"
}

# Every process still running in the session: those started here, what they
# started themselves (sway's swaybg, the permission store the bus started) and
# whatever a test left behind, told by the session's own XDG_RUNTIME_DIR.
wayland_harness_session_pids() {
    grep -lzx "XDG_RUNTIME_DIR=$WAYLAND_HARNESS_DIR/runtime" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

wayland_harness_stop() {
    local entry i pids
    # Last started first: the portal before its backend, sway before the bus.
    for ((i = ${#WAYLAND_HARNESS_PIDS[@]} - 1; i >= 0; i--)); do
        entry=${WAYLAND_HARNESS_PIDS[$i]}
        kill "${entry#*:}" 2>/dev/null || true
    done
    for entry in "${WAYLAND_HARNESS_PIDS[@]}"; do
        wait "${entry#*:}" 2>/dev/null || true
    done
    WAYLAND_HARNESS_PIDS=()
    if [ -n "$WAYLAND_HARNESS_DIR" ]; then
        # The rest ends by itself once its compositor or bus is gone.
        for i in $(seq 1 50); do
            pids=$(wayland_harness_session_pids)
            [ -n "$pids" ] || break
            [ "$i" -eq 25 ] && kill $pids 2>/dev/null
            sleep 0.02
        done
        [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    unset VC_WAYLAND_ENV
    [ -n "$WAYLAND_HARNESS_DIR" ] && rm -rf "$WAYLAND_HARNESS_DIR"
    WAYLAND_HARNESS_DIR=""
}

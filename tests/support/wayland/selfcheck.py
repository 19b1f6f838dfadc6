#!/usr/bin/python3
"""Checks the Wayland test session end to end, without our program: what the
program's portal client will do, done by hand through the real portal.

Run inside the session (run-in-session.sh). It asks the ScreenCast portal for
a monitor (CreateSession, SelectSources with types=monitor and persist_mode=2,
Start), opens the PipeWire remote the portal hands out and reads the stream
with GStreamer's pipewiresrc. It checks that:
- the person is asked once (one new line in the chooser's log);
- frames come, of the size of the output the person chose, showing that
  output's colour;
- a colour set with swaymsg afterwards shows in a later frame;
- stop-sharing.sh ends the stream: the consumer's PipeWire node goes away;
- a second session given the first one's restore token starts on the same
  output without asking the person again.
It leaves the outputs' colours as the harness set them. Prints how long the
portal and the first frame took.
"""

import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SCREENCAST = "org.freedesktop.portal.ScreenCast"
REPLY_TIMEOUT_S = 10
FRAME_TIMEOUT_S = 10
MONITOR = 1
PERSIST_UNTIL_REVOKED = 2


class CheckFailed(Exception):
    pass


def outputs_from_env():
    """VC_WAYLAND_OUTPUTS: NAME:WxH:#RRGGBB,... as the harness set them."""
    outputs = {}
    for entry in os.environ["VC_WAYLAND_OUTPUTS"].split(","):
        name, size, colour = entry.split(":")
        width, height = (int(v) for v in size.split("x"))
        outputs[name] = ((width, height), colour)
    return outputs


def chooser_calls():
    with open(os.environ["VC_WAYLAND_CHOOSER_LOG"]) as log:
        return [line.strip() for line in log if line.strip()]


def set_colour(output, colour):
    subprocess.run(["swaymsg", "-q", "-s", os.environ["SWAYSOCK"], "output", output, "bg", colour, "solid_color"],
                   check=True)


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


class Portal:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.tokens = 0

    def token(self):
        self.tokens += 1
        return "vc_selfcheck_%d_%d" % (os.getpid(), self.tokens)

    def request(self, method, args_before_options, options):
        """Calls a ScreenCast method that answers through a Request object and
        returns its results, failing unless the response is 0 (success)."""
        token = self.token()
        path = "%s/request/%s/%s" % (PORTAL_PATH, self.sender, token)
        answer = {}

        def on_response(_bus, _sender, _path, _iface, _signal, params):
            answer["code"], answer["results"] = params.unpack()

        # Subscribed before the call: the bus then has the match rule before
        # the portal can answer.
        sub = self.bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                        Gio.DBusSignalFlags.NONE, on_response)
        try:
            options = dict(options, handle_token=GLib.Variant("s", token))
            signature = "(" + "".join(sig for sig, _ in args_before_options) + "a{sv})"
            values = tuple(value for _, value in args_before_options) + (options,)
            self.bus.call_sync(PORTAL, PORTAL_PATH, SCREENCAST, method, GLib.Variant(signature, values),
                               None, Gio.DBusCallFlags.NONE, REPLY_TIMEOUT_S * 1000, None)
            deadline = time.monotonic() + REPLY_TIMEOUT_S
            context = GLib.MainContext.default()
            while "code" not in answer:
                if time.monotonic() > deadline:
                    raise CheckFailed("%s: no Response from the portal within %d s" % (method, REPLY_TIMEOUT_S))
                context.iteration(False) or time.sleep(0.002)
        finally:
            self.bus.signal_unsubscribe(sub)
        if answer["code"] != 0:
            raise CheckFailed("%s answered %d (1 = cancelled, 2 = failed)" % (method, answer["code"]))
        return answer["results"]

    def open_session(self, restore_token=None):
        """CreateSession, SelectSources, Start: returns (session handle, node
        id, stream properties, Start's results)."""
        results = self.request("CreateSession", [], {"session_handle_token": GLib.Variant("s", self.token())})
        session = results["session_handle"]
        options = {
            "types": GLib.Variant("u", MONITOR),
            "multiple": GLib.Variant("b", False),
            "persist_mode": GLib.Variant("u", PERSIST_UNTIL_REVOKED),
        }
        if restore_token:
            options["restore_token"] = GLib.Variant("s", restore_token)
        self.request("SelectSources", [("o", session)], options)
        started = self.request("Start", [("o", session), ("s", "")], {})
        streams = started.get("streams") or []
        if len(streams) != 1:
            raise CheckFailed("Start gave %d streams, expected one monitor: %r" % (len(streams), started))
        node, properties = streams[0]
        return session, node, properties, started

    def open_pipewire_remote(self, session):
        reply, fds = self.bus.call_with_unix_fd_list_sync(
            PORTAL, PORTAL_PATH, SCREENCAST, "OpenPipeWireRemote", GLib.Variant("(oa{sv})", (session, {})),
            GLib.VariantType("(h)"), Gio.DBusCallFlags.NONE, REPLY_TIMEOUT_S * 1000, None, None)
        return fds.get(reply.unpack()[0])

    def close(self, session):
        self.bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session", "Close", None, None,
                           Gio.DBusCallFlags.NONE, REPLY_TIMEOUT_S * 1000, None)


def consumer_nodes(name):
    """Ids of the PipeWire nodes called name, as the session's PipeWire lists them."""
    dump = subprocess.run(["pw-dump"], check=True, capture_output=True, text=True).stdout
    return [o["id"] for o in json.loads(dump)
            if ((o.get("info") or {}).get("props") or {}).get("node.name") == name]


class Stream:
    """A portal stream read through pipewiresrc, as RGBx frames. Its node is
    called name, and asks not to be moved to another source when its own goes
    away, so that WirePlumber ends it instead, as a screen-cast client
    should."""

    def __init__(self, fd, node, name):
        self.name = name
        self.pipeline = Gst.parse_launch(
            'pipewiresrc fd=%d path=%d always-copy=true stream-properties="props,node.name=%s,node.dont-reconnect=true" '
            "! videoconvert ! video/x-raw,format=RGBx ! appsink name=sink max-buffers=2 drop=true sync=false"
            % (fd, node, name))
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PLAYING)

    def frame(self, timeout_s):
        """The next frame as (width, height, centre pixel RGB), or None."""
        sample = self.sink.emit("try-pull-sample", int(timeout_s * Gst.SECOND))
        if sample is None:
            return None
        caps = sample.get_caps().get_structure(0)
        width, height = caps.get_value("width"), caps.get_value("height")
        ok, info = sample.get_buffer().map(Gst.MapFlags.READ)
        if not ok:
            raise CheckFailed("cannot map a frame")
        try:
            stride = len(info.data) // height
            offset = (height // 2) * stride + (width // 2) * 4
            pixel = tuple(info.data[offset:offset + 3])
        finally:
            sample.get_buffer().unmap(info)
        return width, height, pixel

    def wait_for(self, size, colour, what):
        """Reads frames until one has this size and colour; fails after
        FRAME_TIMEOUT_S, saying what the last frame was."""
        deadline = time.monotonic() + FRAME_TIMEOUT_S
        last = None
        while time.monotonic() < deadline:
            frame = self.frame(max(0.05, deadline - time.monotonic()))
            if frame is None:
                break
            last = frame
            if (frame[0], frame[1]) == size and frame[2] == rgb(colour):
                return
        if last is None:
            raise CheckFailed("%s: no frame came within %d s" % (what, FRAME_TIMEOUT_S))
        raise CheckFailed("%s: expected %dx%d showing %s; the last frame was %dx%d showing #%02x%02x%02x"
                          % ((what,) + size + (colour,) + last[:2] + last[2]))

    def wait_until_ended(self, what):
        deadline = time.monotonic() + FRAME_TIMEOUT_S
        while consumer_nodes(self.name):
            if time.monotonic() > deadline:
                raise CheckFailed("%s: the consumer's node %s is still there after %d s"
                                  % (what, self.name, FRAME_TIMEOUT_S))
            time.sleep(0.02)

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)


def check():
    Gst.init(None)
    if Gst.ElementFactory.find("pipewiresrc") is None:
        raise CheckFailed("GStreamer has no pipewiresrc (gstreamer1.0-pipewire)")
    outputs = outputs_from_env()
    for name, (_, colour) in outputs.items():
        set_colour(name, colour)
    portal = Portal()

    asked_before = len(chooser_calls())
    started_at = time.monotonic()
    session, node, properties, started = portal.open_session()
    start_s = time.monotonic() - started_at
    calls = chooser_calls()
    if len(calls) != asked_before + 1:
        raise CheckFailed("the chooser was asked %d times for one session" % (len(calls) - asked_before))
    output = calls[-1]
    if output not in outputs:
        raise CheckFailed("the chooser answered %r, not one of %s" % (output, ", ".join(outputs)))
    size, colour = outputs[output]
    if tuple(properties.get("size", ())) != size:
        raise CheckFailed("Start gave the stream of %s the size %r, expected %r" % (output, properties.get("size"), size))
    token = started.get("restore_token")
    if not token:
        raise CheckFailed("Start gave no restore token for persist_mode 2: %r" % started)

    stream = Stream(portal.open_pipewire_remote(session), node, "vc-selfcheck-%d" % os.getpid())
    try:
        stream.wait_for(size, colour, "first frame of %s" % output)
        first_frame_s = time.monotonic() - started_at
        new_colour = "#c0392b" if colour.lower() != "#c0392b" else "#f39c12"
        set_colour(output, new_colour)
        stream.wait_for(size, new_colour, "%s after swaymsg set its colour to %s" % (output, new_colour))
        stopped = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "stop-sharing.sh"), output],
                                 capture_output=True, text=True)
        if stopped.returncode != 0 or stopped.stdout.split() != [str(node)]:
            raise CheckFailed("stop-sharing.sh %s ended %r (status %d, %s), expected node %d"
                              % (output, stopped.stdout.strip(), stopped.returncode, stopped.stderr.strip(), node))
        stream.wait_until_ended("after stop-sharing.sh %s" % output)
    finally:
        stream.stop()
        set_colour(output, colour)
        portal.close(session)

    restored_at = time.monotonic()
    session, node, properties, started = portal.open_session(restore_token=token)
    restore_s = time.monotonic() - restored_at
    if len(chooser_calls()) != len(calls):
        raise CheckFailed("the person was asked again although the session was given a restore token")
    if tuple(properties.get("size", ())) != size:
        raise CheckFailed("the restored session casts something of size %r, not %s (%r)"
                          % (properties.get("size"), output, size))
    stream = Stream(portal.open_pipewire_remote(session), node, "vc-selfcheck-restored-%d" % os.getpid())
    try:
        stream.wait_for(size, colour, "first frame of the restored session on %s" % output)
    finally:
        stream.stop()
        portal.close(session)

    print("wayland selfcheck: %s %dx%d; CreateSession to Start %.3f s, to first frame %.3f s; "
          "restored session to Start %.3f s, chooser not asked" % ((output,) + size + (start_s, first_frame_s, restore_s)))


def main():
    for name in ("VC_WAYLAND_OUTPUTS", "VC_WAYLAND_CHOOSER_LOG", "SWAYSOCK", "DBUS_SESSION_BUS_ADDRESS"):
        if name not in os.environ:
            print("wayland selfcheck: %s is not set; run me through run-in-session.sh" % name, file=sys.stderr)
            return 2
    try:
        check()
    except (CheckFailed, GLib.Error, subprocess.CalledProcessError) as error:
        print("wayland selfcheck: FAILED: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# The Linux window as a screen reader gets it: pryl-demo on an X display, read through AT-SPI on
# the session's accessibility bus, as Orca reads it. Checks the names, roles and captions of the
# window's objects, that the channel buttons are read as the group "Channel Selection", and that a
# new status line is told as text inserted into the status box, with nothing shown changed.
#
#   screen_reader_test.py [emulator...] <pryl-demo>
#
# Needs DISPLAY and a D-Bus session (dbus-run-session), whose accessibility bus D-Bus starts.
import os
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Debian 12's AT-SPI marks get_action_name deprecated and does not have its successor yet.
warnings.simplefilter("ignore", DeprecationWarning)

CAPTION = "Velthar Technologies PRYL Controller App Version 1.0"
TIMEOUT_S = 30

# What each object is read as: role, name, the name of the object it is read under, and the
# name of the caption it is labelled by (None: it has none).
EXPECTED = [
    ("frame", CAPTION, "pryl-demo", None),
    ("text", "Status", CAPTION, "Status:"),
    ("label", "V1.2", CAPTION, "Bootloader Version:"),
    ("label", "V2.0", CAPTION, "Software Version:"),
    ("label", "V1.0", CAPTION, "Hardware Version:"),
    ("label", "PRYL000000001", CAPTION, "Serial Number:"),
    ("panel", "Channel Selection", CAPTION, "Channel Selection:"),
    ("push button", "Disable all Channels", CAPTION, None),
] + [("radio button", f"Channel {n}", "Channel Selection", None) for n in range(1, 9)]

failures = []


def check(condition, message):
    print(("ok   " if condition else "FAIL ") + message)
    if not condition:
        failures.append(message)


def wait_for(what, probe):
    deadline = time.monotonic() + TIMEOUT_S
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        found = probe()
        if found:
            return found
        time.sleep(0.05)
    raise SystemExit(f"FAIL timed out waiting for {what}")


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app and app.get_process_id() == pid and app.get_child_count() > 0:
            frame = app.get_child_at_index(0)
            # Ready once the device's values are shown.
            if frame and any(o.get_name() == "PRYL000000001" for o, _ in walk(frame)):
                return app
    return None


def walk(node):
    """Every object below node, each with the object the walk came through."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child, node
        yield from walk(child)


def captions(node):
    names = []
    for relation in node.get_relation_set():
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            names += [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
    return names


def main():
    demo = sys.argv[1:]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen(demo, env=environment, stdout=subprocess.DEVNULL)
    try:
        app = wait_for("the window on the accessibility bus", lambda: application(program.pid))
        seen = list(walk(app))
        for role, name, parent, caption in EXPECTED:
            found = [(o, p) for o, p in seen if o.get_name() == name]
            check(len(found) == 1, f"{name!r} is read once (found {len(found)})")
            if len(found) != 1:
                continue
            node, walked_from = found[0]
            check(node.get_role_name() == role, f"{name!r} is a {role} (is a {node.get_role_name()})")
            check(walked_from.get_name() == parent, f"{name!r} is read under {parent!r} (under {walked_from.get_name()!r})")
            check(node.get_parent() == walked_from, f"{name!r} names that parent as its own")
            expected_captions = [caption] if caption else []
            check(captions(node) == expected_captions, f"{name!r} is labelled by {expected_captions} ({captions(node)})")

        status = next(o for o, _ in seen if o.get_name() == "Status")
        shown_before = Atspi.Text.get_text(status, 0, Atspi.Text.get_character_count(status))
        inserted = []
        listener = Atspi.EventListener.new(
            lambda event: inserted.append((event.source.get_name(), event.any_data)))
        listener.register("object:text-changed:insert")
        channel = next(o for o, _ in seen if o.get_name() == "Channel 3")
        names = [Atspi.Action.get_action_name(channel, i) for i in range(Atspi.Action.get_n_actions(channel))]
        check("Toggle" in names, f"a channel button can be toggled (actions {names})")
        Atspi.Action.do_action(channel, names.index("Toggle"))
        told = wait_for("the new status line to be told",
                        lambda: [t for s, t in inserted if s == "Status" and "Operation successful" in str(t)])
        check(bool(told), f"the new line is told as text inserted into the status box ({told!r})")
        check(channel.get_state_set().contains(Atspi.StateType.CHECKED), "'Channel 3' is read as checked")
        shown_after = Atspi.Text.get_text(status, 0, Atspi.Text.get_character_count(status))
        check(shown_after.replace("\u2029", "\n").split("\n")[-1] == "Operation successful"
              and shown_after.startswith(shown_before), "the status box shows the line, and nothing else changed")
        listener.deregister("object:text-changed:insert")
    finally:
        program.terminate()
        program.wait(TIMEOUT_S)
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

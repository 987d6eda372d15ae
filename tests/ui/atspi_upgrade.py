#!/usr/bin/python3
"""A whole upgrade through the wizard as a screen reader sees it.

Runs inside an X server and a D-Bus session of its own (atspi_check.sh sets
them up). Starts the accessibility bus, stbsim and stbflash-wizard, finds
every control of the Configure page by its accessible name through AT-SPI
(a list by the label that names it: on Linux a list's own name is its
current entry), chooses the firmware in the file dialog, runs the download
and the burn by pressing the buttons by name, waits for the burn's success
text, presses "Finished" and checks that the box's flash holds the image
and that the wizard has left no settings file behind.

Every wait polls the accessible tree or a process up to a deadline; none
sleeps for a fixed time to let something happen.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

POLL_S = 0.05


class CheckFailed(Exception):
    pass


def wait_for(condition, what, limit_s):
    deadline = time.monotonic() + limit_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CheckFailed("timed out after %g s waiting for %s" % (limit_s, what))
        time.sleep(POLL_S)


def children(node):
    try:
        count = node.childCount
    except Exception:  # the object went away while we walked
        return []
    found = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(node):
    stack = [node]
    while stack:
        current = stack.pop()
        yield current
        stack.extend(reversed(children(current)))


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def enabled(node):
    return node.getState().contains(pyatspi.STATE_SENSITIVE)


def find(root, role, name, need_showing=True):
    """The first object of `role` whose name is `name` (or matches it, when
    `name` is a compiled pattern)."""
    for node in walk(root):
        try:
            if node.getRole() != role:
                continue
            node_name = node.name
        except Exception:
            continue
        matches = name.search(node_name) if hasattr(name, "search") else node_name == name
        if matches and (showing(node) or not need_showing):
            return node
    return None


def labelled_control(root, label_name):
    """The control that the label called `label_name` names."""
    label = find(root, pyatspi.ROLE_LABEL, label_name)
    if label is None:
        raise CheckFailed("no label %r" % label_name)
    for relation in label.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR and relation.getNTargets() > 0:
            return relation.getTarget(0)
    raise CheckFailed("the label %r names no control" % label_name)


def press(root, name):
    button = wait_for(lambda: find(root, pyatspi.ROLE_PUSH_BUTTON, name), "button %r" % name, 10)
    wait_for(lambda: enabled(button), "button %r enabled" % name, 30)
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def window(app, pattern):
    """A top-level window of the application whose title matches."""
    return wait_for(
        lambda: next((w for w in children(app) if re.search(pattern, w.name or "") and showing(w)), None),
        "a window titled %r" % pattern, 30)


def showing_texts(root):
    return [n.name for n in walk(root) if showing(n) and n.getRole() == pyatspi.ROLE_LABEL and n.name]


def check_configure_page(page, port_path):
    """Every control of the page found by its name, as the operator's screen
    reader reads it."""
    lists = {}
    for label, role in (("Port", pyatspi.ROLE_COMBO_BOX), ("Bits Rate", pyatspi.ROLE_COMBO_BOX),
                        ("Parity", pyatspi.ROLE_COMBO_BOX), ("Operate Mode", pyatspi.ROLE_COMBO_BOX),
                        ("File", pyatspi.ROLE_TEXT)):
        control = labelled_control(page, label)
        if control.getRole() != role:
            raise CheckFailed("%r names a %s" % (label, control.getRoleName()))
        if not control.description:
            raise CheckFailed("the control named %r has no description" % label)
        lists[label] = control
    if lists["File"].name != "File":
        raise CheckFailed("the file field is named %r" % lists["File"].name)
    for role, name in ((pyatspi.ROLE_CHECK_BOX, "Include Bootloader"), (pyatspi.ROLE_PUSH_BUTTON, "Browse"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Back"), (pyatspi.ROLE_PUSH_BUTTON, "Next"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Finished"), (pyatspi.ROLE_PUSH_BUTTON, "Cancel"),
                       (pyatspi.ROLE_PUSH_BUTTON, "Exit")):
        control = find(page, role, name)
        if control is None:
            raise CheckFailed("no %s named %r" % (pyatspi.Role(role), name))
        if not control.description:
            raise CheckFailed("%r has no description" % name)
    # The defaults, read as a screen reader reads a list: its current entry.
    expected = {"Port": port_path, "Bits Rate": "115200", "Parity": "Even", "Operate Mode": "Upgrade"}
    for label, value in expected.items():
        if lists[label].name != value:
            raise CheckFailed("the list named %r shows %r, not %r" % (label, lists[label].name, value))


def choose_file(app, path):
    """The Open dialog that Browse opens: the file's path into its name
    field, then its Open button."""
    dialog = window(app, r"^Open")
    field = wait_for(lambda: find(dialog, pyatspi.ROLE_TEXT, re.compile(r"^File name")), "the file name field", 10)
    field.queryEditableText().setTextContents(path)
    wait_for(lambda: field.queryText().getText(0, -1) == path, "the file name typed", 10)
    press(dialog, "Open")
    wait_for(lambda: not showing(dialog), "the Open dialog closed", 10)


def run(args, work):
    fw_path = os.path.join(work, "firmware.abs")
    made = subprocess.run([args.mkfirmware, "--size", "256K", "--boot", "32K", fw_path], check=True,
                          capture_output=True, text=True).stdout
    boot = int(re.search(r"^chunk 1: offset 0 size (\d+)", made, re.M).group(1))
    link = os.path.join(work, "ttySTB")
    flash = os.path.join(work, "flash.bin")
    procs = []
    app = None
    try:
        procs.append(subprocess.Popen([
            "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], stdout=subprocess.DEVNULL))
        procs.append(subprocess.Popen([
            args.sim, "--link", link, "--flash", flash, "--flash-size", str(1 << 20), "--exit-after-reboot",
            "--trace", os.path.join(work, "trace.log")], stdout=subprocess.DEVNULL))
        sim = procs[-1]
        wait_for(lambda: os.path.exists(link), "stbsim's pty", 10)

        # A settings folder of its own, to see that the wizard keeps nothing
        # there (Qt's file dialog would keep its last folder).
        config = os.path.join(work, "config")
        os.mkdir(config)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=config)
        procs.append(subprocess.Popen([args.wizard, "--port", link, "--project-dir", args.examples], env=env))
        wizard = procs[-1]

        desktop = pyatspi.Registry.getDesktop(0)

        def registered():
            if wizard.poll() is not None:
                raise CheckFailed("the wizard ended with status %d before it showed" % wizard.returncode)
            return next((a for a in children(desktop) if a.name == "stbflash-wizard"), None)

        app = wait_for(registered, "the wizard on the accessibility bus", 30)
        sheet = window(app, r"Step 1: Configure$")
        check_configure_page(sheet, link)
        print("Configure page: every control found by its name")

        press(sheet, "Browse")
        choose_file(app, fw_path)
        wait_for(lambda: labelled_control(sheet, "File").queryText().getText(0, -1) == fw_path,
                 "the path in the file field", 10)
        press(sheet, "Next")

        wait_for(lambda: re.search(r"Step 2: Download$", sheet.name), "the Transfer page", 10)
        wait_for(lambda: find(sheet, pyatspi.ROLE_LABEL, "Download done"), "\"Download done\"", 120)
        wait_for(lambda: find(sheet, pyatspi.ROLE_LABEL, re.compile(r"^Warning:\n\nClick \"Next\" to start burning")),
                 "the question before the burn", 30)
        if find(sheet, pyatspi.ROLE_PROGRESS_BAR, "Transfer progress") is None:
            raise CheckFailed("no progress bar named 'Transfer progress'")
        print("Transfer page: download done")
        press(sheet, "Next")

        wait_for(lambda: re.search(r"Step 3: Burn$", sheet.name), "the Burn page", 10)
        wait_for(lambda: find(sheet, pyatspi.ROLE_LABEL, re.compile(r"^Program upgrade finished successfully")),
                 "the burn's success text", 120)
        bar = find(sheet, pyatspi.ROLE_PROGRESS_BAR, "Burn progress")
        if bar is None or bar.queryValue().currentValue != 100:
            raise CheckFailed("the bar named 'Burn progress' is not at 100")
        # The failure text waits hidden in the same place, as an alert: what a
        # screen reader reads out as soon as it shows.
        if find(sheet, pyatspi.ROLE_ALERT, re.compile(r"^Burning flash is failed"), need_showing=False) is None:
            raise CheckFailed("the burn's failure text is no alert")
        print("Burn page: upgrade finished")
        press(sheet, "Finished")

        if wait_for(lambda: wizard.poll() is not None, "the wizard to end", 20) and wizard.returncode != 0:
            raise CheckFailed("the wizard ended with status %d" % wizard.returncode)
        wait_for(lambda: sim.poll() is not None, "stbsim to end after the reboot", 30)

        with open(fw_path, "rb") as f:
            image = f.read()
        with open(flash, "rb") as f:
            burned = f.read()
        # Without "Include Bootloader" the flash takes the file from the end of
        # its boot-loader chunk on.
        if burned[boot:len(image)] != image[boot:]:
            raise CheckFailed("the flash does not hold the firmware")
        print("flash holds the firmware's %d bytes after its %d-byte boot-loader chunk" % (len(image) - boot, boot))
        kept = [os.path.join(d, f) for d, _, files in os.walk(config) for f in files]
        if kept:
            raise CheckFailed("the wizard left settings behind: %s" % ", ".join(kept))
        print("no settings file left behind")
    except CheckFailed:
        if app is not None:
            print("texts showing:", showing_texts(app), file=sys.stderr)
        raise
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wizard", "--sim", "--mkfirmware", "--examples"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="stbflash-atspi.") as work:
        try:
            run(args, work)
        except CheckFailed as failure:
            print("FAILED:", failure, file=sys.stderr)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# Drives one instance of the real app as a person would, for the end-to-end
# test: it starts the program given on its command line (on this display,
# session bus and PulseAudio daemon), finds widgets through the
# accessibility tree, and clicks with the X pointer (xdotool). It reads one
# command per line on standard input and answers each with one line that
# starts with "ok" or "fail":
#
#   click TEXT             a click on the row of the spaces list that shows TEXT
#   dblclick TEXT          a double click on it
#   wait-people LIST MS    waits up to MS ms until the person rows under the voice room read
#                          LIST, e.g. "demo:0,maria:1" (1: the speaking dot is lit on screen);
#                          answers with what they read last
#   resize W H             sizes the window (there is no window manager to maximize it)
#   tab N                  shows the Nth tab of the hub (0 spaces, 1 settings)
#   wheel N                turns the mouse wheel N steps down over the middle of the window
#   shot PATH              a screenshot of the display
#   quit                   ends the app (SIGTERM) and this driver
#
# and, for the journey suite (tests/journeys), commands that find widgets by
# what a person sees: a button's label or tooltip, an entry's placeholder or
# label. Only widgets on screen count (hidden pages stay in the tree):
#
#   wait-shown MS TEXT     waits until something that reads TEXT is on screen
#   press TEXT             presses the button (or menu item) on screen named TEXT
#   fill TEXT = VALUE      sets the text of the entry named TEXT (U+2424 for a line break; "chat": the chat entry,
#                          "focused": the entry with the keyboard focus)
#   read TEXT              answers "ok VALUE" with the text of the entry named TEXT
#   focus TEXT             gives the keyboard focus to the widget named TEXT
#   rclick TEXT            a right click on the row of the spaces list that shows TEXT
#   pick TEXT = N          opens the drop-down named TEXT and picks its Nth item (from 0)
#   key KEYS               presses keys (xdotool names, e.g. ctrl+l Return)
#   window-key KEYS        the same into the main window, which gets the focus first
#   window-key-down KEY    holds a key down in the main window (window-key-up lets it go)
#   type TEXT              types TEXT where the keyboard focus is
#   chat                   answers "ok ROW | ROW ..." with the rows of the chat on screen,
#                          each as its labels joined by " / "
#   chat-input             answers "ok TEXT" with what the chat entry holds
#   labels                 answers "ok A | B ..." with the labels on screen
#   people                 answers "ok LIST" at once with the person rows under the voice room
#                          (as wait-people reads them)
#   marks                  answers "ok LIST" with the person rows' call marks, e.g. "demo:-,maria:Muted"
#   dbus-action NAME       runs the app's action NAME over the session bus from another process
#                          ("gapplication action com.tolvane.pro NAME")
#   app-action NAME        the same through the app's own command line ("velto --action NAME")
#   alive                  answers "ok TITLE" when the window answers the accessibility bus
#   dump PATH              writes every node with its extents and whether it is on screen
#                          (for writing journeys)
#
# Started with --any-page it is ready as soon as the window is there (the
# login page); otherwise it waits for the spaces of the hub.
#
# Run it with Debian's /usr/bin/python3, which has pyatspi.
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

HUB_TITLES = ("Available spaces", "Espacios disponibles")
CHAT_INPUT_NAMES = {"Write a message...", "Escribe un mensaje..."}
BUTTON_ROLES = ("push button", "toggle button", "menu item", "check box", "radio button", "link")
ENTRY_ROLES = ("text", "password text", "entry", "editbar")
DROPDOWN_ROLES = ("combo box", "push button", "toggle button")


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def names_of(node):
    """What a person (or a screen reader) can call a widget: its name, its
    tooltip, its placeholder."""
    found = [node.name, node.description]
    for attribute in node.getAttributes():
        key, _, value = attribute.partition(":")
        if key == "placeholder-text":
            found.append(value)
    if node.getRoleName() in BUTTON_ROLES:
        # A button reads as its label (the toolkit names a dialog's buttons
        # "_Close Close", with the mnemonic).
        found += [child.name for child in children(node) if child.getRoleName() == "label"]
    return found


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


class App:
    def __init__(self, program):
        # Its own output goes to files: this driver's standard output is the test's.
        self.program = program
        self.process = subprocess.Popen([program], stdout=open("app.out", "w"), stderr=open("app.err", "w"))
        self.root = None
        self.window_id = None

    def find_root(self, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in children(desktop):
                if app.name == os.path.basename(self.process.args[0]):
                    self.root = app
                    return True
            time.sleep(0.2)
        return False

    def main_window_id(self):
        if self.window_id is None:
            out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid)],
                                 capture_output=True, text=True, timeout=10).stdout.split()
            self.window_id = out[-1] if out else None
        return self.window_id

    def x_window_of(self, window):
        # The X window whose title is the accessible window's (popups have their own).
        if window is None or window == next(children(self.root)):
            return self.main_window_id()
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)],
                             capture_output=True, text=True, timeout=10).stdout.split()
        for candidate in reversed(out):
            title = subprocess.run(["xdotool", "getwindowname", candidate], capture_output=True, text=True,
                                   timeout=10).stdout.strip()
            if title == window.name:
                return candidate
        return self.main_window_id()

    def window_origin(self, window=None):
        # Accessible extents are relative to the window's content; xdotool
        # wants the screen. The X window is larger by the frame GTK draws
        # around the content (the same on every side).
        x_window = self.x_window_of(window)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", x_window],
                                  capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        frame = (window or next(children(self.root))).queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        border_x = max(0, (int(values.get("WIDTH", frame.width)) - frame.width) // 2)
        border_y = max(0, (int(values.get("HEIGHT", frame.height)) - frame.height) // 2)
        return int(values.get("X", 0)) + border_x, int(values.get("Y", 0)) + border_y

    def nodes(self):
        return walk(self.root) if self.root else iter(())

    def first(self, match):
        for node in self.nodes():
            try:
                if match(node):
                    return node
            except Exception:
                continue
        return None

    def spaces_list(self):
        # The list box that follows the "Available spaces" title.
        title_seen = False
        for node in self.nodes():
            try:
                if node.getRoleName() == "label" and node.name in HUB_TITLES:
                    title_seen = True
                elif title_seen and node.getRoleName() == "list":
                    return node
            except Exception:
                continue
        return None

    def rows(self):
        spaces = self.spaces_list()
        if spaces is None:
            return []
        result = []
        for item in children(spaces):
            labels = [node.name for node in walk(item) if node.getRoleName() == "label"]
            result.append((item, labels))
        return result

    def center(self, node):
        extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        x0, y0 = self.window_origin()
        return x0 + extents.x + extents.width // 2, y0 + extents.y + extents.height // 2, extents

    def click_row(self, text, double, button="1"):
        for item, labels in self.rows():
            if text in labels:
                x, y, _ = self.center(item)
                click_at(x, y, button, 2 if double else 1)
                return True
        return False

    def dot_lit(self, dot):
        x, y, extents = self.center(dot)
        # A pixel or two around the label, for rounding; the next row's dot is further away.
        x0, y0 = x - extents.width // 2 - 2, y - extents.height // 2 - 2
        pixels = subprocess.run(["import", "-window", "root", "-crop",
                                 "%dx%d+%d+%d" % (extents.width + 4, extents.height + 4, x0, y0), "-depth", "8", "txt:-"],
                                capture_output=True, text=True, timeout=20).stdout
        # The lit dot is green (#23a559 and its glow); an unlit one is grey.
        for colour in re.findall(r"#([0-9A-Fa-f]{6})", pixels):
            r, g, b = int(colour[0:2], 16), int(colour[2:4], 16), int(colour[4:6], 16)
            if g > 120 and g > r + 60 and g > b + 30:
                return True
        return False

    def people(self):
        found = []
        for item, labels in self.rows():
            if len(labels) >= 2 and labels[0] == "●":
                dot = next(node for node in walk(item) if node.getRoleName() == "label" and node.name == "●")
                found.append("%s:%d" % (labels[1], 1 if self.dot_lit(dot) else 0))
        return ",".join(found)

    def marks(self):
        found = []
        for item, labels in self.rows():
            if len(labels) >= 2 and labels[0] == "●":
                images = [node.name for node in walk(item) if node.getRoleName() in ("image", "icon") and node.name]
                found.append("%s:%s" % (labels[1], images[0] if images else "-"))
        return ",".join(found)

    def tab(self, index):
        tabs = [node for node in self.nodes() if node.getRoleName() == "page tab"]
        if index >= len(tabs):
            return False
        x, y, _ = self.center(tabs[index])
        click_at(x, y)
        return True

    # --- Widgets by what a person sees ---

    def windows(self):
        return list(children(self.root)) if self.root else []

    def on_screen(self, node, window):
        # Hidden stack pages keep their old extents, so ask the window what is
        # drawn there: the toolkit picks only what is mapped. Its hit test does
        # not land exactly on the extents it reports (frame and header offsets),
        # so several points in and around the node are tried; a point counts
        # when what it hits is the node or lies inside it.
        extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            return False
        component = window.queryComponent()
        xs = sorted({extents.x + extents.width * k // 4 for k in (1, 2, 3)})
        for dy in range(0, 61, 6):
            for y in sorted({extents.y + extents.height // 2 + dy, extents.y + extents.height // 2 - dy}):
                for x in xs:
                    hit = component.getAccessibleAtPoint(x, y, pyatspi.WINDOW_COORDS)
                    for _ in range(40):
                        if hit is None or hit == window:
                            break
                        if hit == node:
                            return True
                        hit = hit.parent
        return False

    def shown(self, match, roles=None):
        """Nodes on screen that match (node -> bool), with their window: the
        newest window (a popup, a message) first, then in tree order."""
        found = []
        for window in reversed(self.windows()):
            for node in walk(window):
                try:
                    if roles and node.getRoleName() not in roles:
                        continue
                    if match(node) and self.on_screen(node, window):
                        found.append((node, window))
                except Exception:
                    continue
        return found

    def in_popover(self, node, window):
        # A popover is its own surface, which the window's hit test does not
        # see; the app unparents a popover when it closes, so one in the tree
        # is open.
        parent = node.parent
        while parent is not None and parent != window:
            if parent.getRoleName() in ("dialog", "popup menu", "menu", "window") or parent.name == "GtkPopover":
                extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                return extents.width > 0 and extents.height > 0
            parent = parent.parent
        return False

    def named(self, text, roles=None):
        found = self.shown(lambda node: text in names_of(node), roles)
        if not found:
            for window in reversed(self.windows()):
                for node in walk(window):
                    try:
                        if (not roles or node.getRoleName() in roles) and text in names_of(node) \
                                and self.in_popover(node, window):
                            return node, window
                    except Exception:
                        continue
        return found[0] if found else (None, None)

    def wait_named(self, text, roles=None, seconds=8):
        found = [None, None]

        def seen():
            found[0], found[1] = self.named(text, roles)
            return found[0] is not None

        wait_until(seen, seconds)
        return found[0], found[1]

    def screen_point(self, node, window):
        extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        x0, y0 = self.window_origin(window)
        return x0 + extents.x + extents.width // 2, y0 + extents.y + extents.height // 2

    def press(self, text):
        node, _ = self.wait_named(text, BUTTON_ROLES)
        if node is None:
            return False
        node.queryAction().doAction(0)
        time.sleep(0.4)  # the toolkit clicks an activated button about 250 ms later
        return True

    def entry(self, text):
        node, _ = self.wait_named(text, ENTRY_ROLES)
        return node

    def focused_entry(self):
        def focused():
            for window in reversed(self.windows()):
                for node in walk(window):
                    try:
                        if node.getRoleName() in ENTRY_ROLES and node.getState().contains(pyatspi.STATE_FOCUSED):
                            return node
                    except Exception:
                        continue
            return None
        found = [None]
        wait_until(lambda: found.__setitem__(0, focused()) or found[0] is not None, 5)
        return found[0]

    def chat_input(self):
        for node, window in self.shown(lambda node: CHAT_INPUT_NAMES & set(names_of(node)), ENTRY_ROLES):
            return node
        return None

    def chat_rows(self):
        # The chat is the last list before the chat entry in the tree.
        chat_list = None
        for window in self.windows():
            for node in walk(window):
                try:
                    role = node.getRoleName()
                    if role == "list":
                        chat_list = node
                    elif role in ENTRY_ROLES and CHAT_INPUT_NAMES & set(names_of(node)):
                        return [" / ".join(label.name for label in walk(row) if label.getRoleName() == "label")
                                for row in children(chat_list)] if chat_list else []
                except Exception:
                    continue
        return []

    def pick(self, text, index):
        node, window = self.wait_named(text, DROPDOWN_ROLES)
        if node is None:
            return False
        x, y = self.screen_point(node, window)
        click_at(x, y)
        time.sleep(0.5)
        # The list opens with the current item focused: go to the top first.
        subprocess.run(["xdotool", "key", "--delay", "80", "Home"] + ["Down"] * index + ["Return"],
                       check=True, timeout=10)
        return True

    def quit(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def click_at(x, y, button="1", count=1, delay=80):
    # "mousemove --sync" waits for the pointer to move, so it would hang when
    # the pointer is already there.
    location = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True,
                              timeout=10).stdout
    here = dict(line.split("=", 1) for line in location.split() if "=" in line)
    if (here.get("X"), here.get("Y")) != (str(x), str(y)):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True, timeout=10)
    subprocess.run(["xdotool", "click", "--repeat", str(count), "--delay", str(delay), button], check=True, timeout=10)


def wait_until(condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if condition():
                return True
        except Exception:
            pass
        time.sleep(0.1)
    return False


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=20)


def two_texts(args):
    text, _, value = " ".join(args).partition(" = ")
    return text, value


def journey_command(app, command, args):
    """The commands that find widgets by what they show; None for another command."""
    text = " ".join(args)
    if command == "wait-shown":
        wanted = " ".join(args[1:])
        node, _ = app.wait_named(wanted, None, int(args[0]) / 1000.0)
        return "ok" if node is not None else "fail nothing reads " + wanted
    if command == "press":
        return "ok" if app.press(text) else "fail no button " + text
    if command in ("fill", "read"):
        name, value = two_texts(args) if command == "fill" else (text, "")
        node = {"chat": app.chat_input, "focused": app.focused_entry}.get(name, lambda: app.entry(name))()
        if node is None:
            return "fail no entry " + name
        if command == "read":
            return "ok " + text_of(node)
        # U+2424 (the symbol for newline) stands for a line break, as a command is one line.
        node.queryEditableText().setTextContents(value.replace("\u2424", "\n"))
        return "ok"
    if command == "focus":
        node, window = app.wait_named(text)
        if node is None:
            return "fail nothing named " + text
        try:
            node.queryComponent().grabFocus()
        except Exception:  # not every widget takes it through the bus: click into it
            click_at(*app.screen_point(node, window))
        return "ok"
    if command == "rclick":
        return "ok" if app.click_row(text, False, "3") else "fail no row " + text
    if command == "pick":
        name, index = two_texts(args)
        return "ok" if app.pick(name, int(index)) else "fail no drop-down " + name
    if command == "key":
        xdotool("key", "--delay", "60", *args)
        return "ok"
    if command == "window-key":
        # Without a window manager nobody gives the focus back to the main
        # window once a popup has gone: a person would click into it first.
        xdotool("windowfocus", "--sync", app.x_window_of(None))
        xdotool("key", "--delay", "60", *args)
        return "ok"
    if command == "window-key-down" or command == "window-key-up":
        xdotool("windowfocus", "--sync", app.x_window_of(None))
        xdotool("keydown" if command == "window-key-down" else "keyup", *args)
        return "ok"
    if command == "type":
        xdotool("type", "--delay", "20", text)
        return "ok"
    if command == "chat":
        return "ok " + " | ".join(app.chat_rows())
    if command == "chat-input":
        node = app.chat_input()
        return "ok " + text_of(node) if node is not None else "fail no chat entry"
    if command == "labels":
        return "ok " + " | ".join(node.name for node, _ in app.shown(lambda node: node.name, ("label",)))
    if command == "dump":  # for writing journeys: every node with its extents and whether it is on screen
        lines = []
        for window in app.windows():
            for node in walk(window):
              try:
                extents = node.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                lines.append("%s %r %s %dx%d+%d+%d %s" % (node.getRoleName(), node.name, names_of(node)[1:],
                                                         extents.width, extents.height, extents.x, extents.y,
                                                         "shown" if app.on_screen(node, window) else "-"))
              except Exception as error:
                lines.append("error %r" % error)
        with open(text or "dump.txt", "w") as out:
            out.write("\n".join(lines) + "\n")
        return "ok"
    if command == "people":
        return "ok " + app.people()
    if command == "marks":
        return "ok " + app.marks()
    if command in ("dbus-action", "app-action"):
        program = ["gapplication", "action", "com.tolvane.pro"] if command == "dbus-action" else [app.program, "--action"]
        done = subprocess.run(program + args, capture_output=True, text=True, timeout=20)
        return "ok" if done.returncode == 0 else "fail %d %s" % (done.returncode, done.stderr.strip())
    if command == "alive":
        return "ok " + next(children(app.root)).name
    return None


def main():
    any_page = sys.argv[1] == "--any-page"
    app = App(sys.argv[2] if any_page else sys.argv[1])
    ready = app.find_root() and wait_until(lambda: any_page and app.windows() or app.rows(), 30)
    if not ready:
        answer("fail the app never showed its spaces")
        app.quit()
        return 1
    answer("ok ready")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        command, args = words[0], words[1:]
        try:
            if command in ("click", "dblclick"):
                text = " ".join(args)
                answer("ok" if app.click_row(text, command == "dblclick") else "fail no row " + text)
            elif command == "resize":
                app.window_origin()
                subprocess.run(["xdotool", "windowsize", "--sync", app.window_id, args[0], args[1]],
                               check=True, timeout=10)
                time.sleep(0.5)  # the layout follows the new size
                answer("ok")
            elif command == "wait-people":
                wanted = args[0] if len(args) > 1 else ""
                seconds = int(args[-1]) / 1000.0
                # The list is rebuilt whenever the roster changes: answer with the reading that was compared,
                # not with a second one that may land in the middle of a rebuild.
                seen = [""]

                def people_read_as_wanted():
                    seen[0] = app.people()
                    return seen[0] == wanted

                ok = wait_until(people_read_as_wanted, seconds)
                answer(("ok " if ok else "fail ") + seen[0])
            elif command == "tab":
                answer("ok" if app.tab(int(args[0])) else "fail no tab")
            elif command == "wheel":
                x0, y0 = app.window_origin()
                click_at(x0 + 600, y0 + 500, "5", int(args[0]), 50)
                time.sleep(0.3)
                answer("ok")
            elif command == "shot":
                subprocess.run(["import", "-window", "root", args[0]], check=True, timeout=30)
                answer("ok")
            elif command == "quit":
                break
            else:
                reply = journey_command(app, command, args)
                answer(reply if reply is not None else "fail unknown command " + command)
        except Exception as error:  # one bad step must not leave the test waiting
            answer("fail %s: %s" % (command, error))
    app.quit()
    answer("ok bye")
    return 0


if __name__ == "__main__":
    sys.exit(main())

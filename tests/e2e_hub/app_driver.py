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
# Run it with Debian's /usr/bin/python3, which has pyatspi.
import os
import re
import signal
import subprocess
import sys
import time

import pyatspi

HUB_TITLES = ("Available spaces", "Espacios disponibles")


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def children(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield child


def walk(node):
    yield node
    for child in children(node):
        yield from walk(child)


class App:
    def __init__(self, program):
        # Its own output goes to files: this driver's standard output is the test's.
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

    def window_origin(self):
        # Accessible extents are relative to the window's content; xdotool
        # wants the screen. The X window is larger by the frame GTK draws
        # around the content (the same on every side).
        if self.window_id is None:
            out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.process.pid)],
                                 capture_output=True, text=True, timeout=10).stdout.split()
            self.window_id = out[-1] if out else None
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window_id],
                                  capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        frame = next(children(self.root)).queryComponent().getExtents(pyatspi.WINDOW_COORDS)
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

    def click_row(self, text, double):
        for item, labels in self.rows():
            if text in labels:
                x, y, _ = self.center(item)
                command = ["xdotool", "mousemove", "--sync", str(x), str(y), "click"]
                if double:
                    command += ["--repeat", "2", "--delay", "80"]
                subprocess.run(command + ["1"], check=True, timeout=10)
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

    def tab(self, index):
        tabs = [node for node in self.nodes() if node.getRoleName() == "page tab"]
        if index >= len(tabs):
            return False
        x, y, _ = self.center(tabs[index])
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True, timeout=10)
        return True

    def quit(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()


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


def main():
    app = App(sys.argv[1])
    if not app.find_root() or not wait_until(lambda: app.rows(), 30):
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
                subprocess.run(["xdotool", "mousemove", "--sync", str(x0 + 600), str(y0 + 500), "click", "--repeat",
                                args[0], "--delay", "50", "5"], check=True, timeout=10)
                time.sleep(0.3)
                answer("ok")
            elif command == "shot":
                subprocess.run(["import", "-window", "root", args[0]], check=True, timeout=30)
                answer("ok")
            elif command == "quit":
                break
            else:
                answer("fail unknown command " + command)
        except Exception as error:  # one bad step must not leave the test waiting
            answer("fail %s: %s" % (command, error))
    app.quit()
    answer("ok bye")
    return 0


if __name__ == "__main__":
    sys.exit(main())

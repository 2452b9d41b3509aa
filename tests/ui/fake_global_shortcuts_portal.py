#!/usr/bin/python3
# A stand-in for the desktop's GlobalShortcuts portal on the test's private
# session bus: it owns org.freedesktop.portal.Desktop, answers the version
# property, CreateSession and BindShortcuts through Request objects as
# xdg-desktop-portal does, and prints "bound ID TRIGGER" once a shortcut is
# bound. Lines on standard input press and release it for the app:
# "press" sends Activated, "release" Deactivated. Prints "ready" once it owns
# the name. Run it with Debian's /usr/bin/python3 (python3-dbus, python3-gi).
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.session = None
        self.bound = []

    def request_path(self, sender, token):
        return "%s/request/%s/%s" % (PATH, sender[1:].replace(".", "_"), token)

    def answer_later(self, path, results):
        request = Request(self.bus, path)
        GLib.timeout_add(50, lambda: request.Response(dbus.UInt32(0), results) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == SHORTCUTS and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.session = "%s/session/%s/%s" % (PATH, sender[1:].replace(".", "_"), options["session_handle_token"])
        results = dbus.Dictionary({"session_handle": dbus.String(self.session)}, signature="sv")
        return self.answer_later(self.request_path(sender, options["handle_token"]), results)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.bound = [str(shortcut_id) for shortcut_id, _ in shortcuts]
        for shortcut_id, details in shortcuts:
            print("bound %s %s" % (shortcut_id, details.get("preferred_trigger", "")), flush=True)
        return self.answer_later(self.request_path(sender, options["handle_token"]),
                                 dbus.Dictionary({}, signature="sv"))

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    _name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()

    def on_line(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        word = line.strip()
        if word in ("press", "release") and portal.session:
            signal = portal.Activated if word == "press" else portal.Deactivated
            for shortcut_id in portal.bound:
                signal(dbus.ObjectPath(portal.session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))
            print(word, flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A desktop notification server for tests: owns org.freedesktop.Notifications
on the session bus in DBUS_SESSION_BUS_ADDRESS and appends every Notify call
to the file named by argv[1], one JSON object per line. Prints "ready"."""
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class RecordingServer(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log_path = log_path
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.last_id += 1
        entry = {"app_name": str(app_name), "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                 "hints": {str(key): (bool(value) if isinstance(value, dbus.Boolean) else str(value))
                           for key, value in hints.items()}}
        with open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")
        return dbus.UInt32(self.last_id)

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recording-notifyd", "brightmooring-tests", "1.0", "1.2")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    server = RecordingServer(bus, sys.argv[1])
    loop = GLib.MainLoop()
    for stop_signal in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, stop_signal, loop.quit)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()

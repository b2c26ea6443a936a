#!/usr/bin/python3
"""A small stand-in for NetworkManager on a private D-Bus bus, for the hotspot tests.

Usage: fake_network_manager.py BUS_ADDRESS SCENARIO_JSON CALL_LOG

It serves the few objects, methods and properties the board's hotspot uses, shaped as the
scenario says, records every method call as one JSON line in CALL_LOG, and prints READY once
it owns its name.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"
ROOT = "/org/freedesktop/NetworkManager"
PROPS = "org.freedesktop.DBus.Properties"
DEVICE = NM + ".Device"
WIRELESS = NM + ".Device.Wireless"
ACTIVE = NM + ".Connection.Active"
SETTINGS = NM + ".Settings"
CONNECTION = NM + ".Settings.Connection"

bus_address, scenario_path, log_path = sys.argv[1:4]
with open(scenario_path) as f:
    scenario = json.load(f)
log = open(log_path, "a", buffering=1, encoding="utf-8")


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(value).decode("utf-8", "replace")
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.Byte, dbus.UInt64)):
        return int(value)
    return value


def record(method, *args):
    log.write(json.dumps({"method": method, "args": [plain(a) for a in args]}, ensure_ascii=False) + "\n")


class Object(dbus.service.Object):
    def __init__(self, conn, path, props):
        super().__init__(conn, path)
        self.path = path
        self.props = props  # interface -> {name: value}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        try:
            return self.props[iface][name]
        except KeyError:
            raise dbus.exceptions.DBusException(
                "No such property " + name, name="org.freedesktop.DBus.Error.InvalidArgs")


class Settings(Object):
    def __init__(self, conn):
        super().__init__(conn, ROOT + "/Settings", {})
        self.connections = {}
        self.next = 1

    def add(self, settings):
        path = ROOT + "/Settings/%d" % self.next
        self.next += 1
        self.connections[path] = SettingsConnection(self.connection, path, settings, self)
        return path

    @dbus.service.method(SETTINGS, in_signature="", out_signature="ao")
    def ListConnections(self):
        record("ListConnections")
        return dbus.Array(list(self.connections), signature="o")

    @dbus.service.method(SETTINGS, in_signature="a{sa{sv}}", out_signature="o")
    def AddConnectionUnsaved(self, settings):
        record("AddConnectionUnsaved", settings)
        return dbus.ObjectPath(self.add(settings))


class SettingsConnection(Object):
    def __init__(self, conn, path, settings, owner):
        super().__init__(conn, path, {})
        self.settings = settings
        self.owner = owner

    @dbus.service.method(CONNECTION, in_signature="", out_signature="a{sa{sv}}")
    def GetSettings(self):
        record("GetSettings", self.path)
        # Like the real service, secrets are never part of the settings.
        out = {}
        for name, group in self.settings.items():
            out[name] = dbus.Dictionary({k: v for k, v in group.items() if k != "psk"}, signature="sv")
        return dbus.Dictionary(out, signature="sa{sv}")

    @dbus.service.method(CONNECTION, in_signature="", out_signature="")
    def Delete(self):
        record("Delete", self.path)
        del self.owner.connections[self.path]
        self.remove_from_connection()


class Manager(Object):
    def __init__(self, conn):
        super().__init__(conn, ROOT, {NM: {
            "PrimaryConnection": dbus.ObjectPath("/"),
            "WirelessEnabled": dbus.Boolean(scenario.get("wireless_enabled", True)),
            "WirelessHardwareEnabled": dbus.Boolean(scenario.get("wireless_hardware_enabled", True)),
        }})
        self.settings = Settings(conn)
        self.devices = []
        self.actives = {}
        self.next_active = 1
        for i, d in enumerate(scenario.get("devices", [])):
            path = ROOT + "/Devices/%d" % (i + 1)
            dev = Object(conn, path, {
                DEVICE: {
                    "Interface": dbus.String(d["iface"]),
                    "DeviceType": dbus.UInt32(d["type"]),
                    "ActiveConnection": dbus.ObjectPath("/"),
                    "StateReason": dbus.Struct((dbus.UInt32(30), dbus.UInt32(0)), signature="uu"),
                },
                WIRELESS: {"WirelessCapabilities": dbus.UInt32(d.get("caps", 0))},
            })
            self.devices.append(dev)
            if d.get("carries_primary"):
                settings = {"connection": {"id": "okul", "type": "802-3-ethernet"}}
                active = self.new_active(self.settings.add(settings), dev, state=2)
                self.props[NM]["PrimaryConnection"] = dbus.ObjectPath(active.path)
            if d.get("user_access_point"):
                settings = {"connection": {"id": "benim", "type": "802-11-wireless"},
                            "802-11-wireless": {"mode": "ap", "ssid": dbus.ByteArray(b"Benim")}}
                self.new_active(self.settings.add(settings), dev, state=2)

    def new_active(self, profile, device, state):
        path = ROOT + "/ActiveConnection/%d" % self.next_active
        self.next_active += 1
        active = Object(self.connection, path, {ACTIVE: {
            "Connection": dbus.ObjectPath(profile),
            "State": dbus.UInt32(state),
            "Devices": dbus.Array([dbus.ObjectPath(device.path)], signature="o"),
        }})
        self.actives[path] = (active, device)
        device.props[DEVICE]["ActiveConnection"] = dbus.ObjectPath(path)
        return active

    def drop_active(self, path, reason=None):
        active, device = self.actives.pop(path)
        device.props[DEVICE]["ActiveConnection"] = dbus.ObjectPath("/")
        if reason is not None:
            device.props[DEVICE]["StateReason"] = dbus.Struct((dbus.UInt32(120), dbus.UInt32(reason)), signature="uu")
        active.remove_from_connection()

    @dbus.service.method(NM, in_signature="", out_signature="ao")
    def GetDevices(self):
        record("GetDevices")
        return dbus.Array([d.path for d in self.devices], signature="o")

    @dbus.service.method(NM, in_signature="", out_signature="a{ss}")
    def GetPermissions(self):
        record("GetPermissions")
        return dbus.Dictionary({NM + ".wifi.share.protected": scenario.get("share_permission", "yes")},
                               signature="ss")

    @dbus.service.method(NM, in_signature="ooo", out_signature="o")
    def ActivateConnection(self, profile, device_path, specific):
        record("ActivateConnection", profile, device_path, specific)
        device = next(d for d in self.devices if d.path == device_path)
        old = device.props[DEVICE]["ActiveConnection"]
        if old != "/":
            self.drop_active(str(old))
        active = self.new_active(profile, device, state=1)
        outcome = scenario.get("activation", "activated")
        if outcome == "activated":
            GLib.timeout_add(200, lambda: active.props[ACTIVE].__setitem__("State", dbus.UInt32(2)) and False)
        elif outcome == "failed":
            GLib.timeout_add(200, lambda: self.drop_active(active.path, scenario.get("failure_reason", 53)) and False)
        return dbus.ObjectPath(active.path)

    @dbus.service.method(NM, in_signature="o", out_signature="")
    def DeactivateConnection(self, path):
        record("DeactivateConnection", path)
        if str(path) not in self.actives:
            raise dbus.exceptions.DBusException("Not active", name=NM + ".ConnectionNotActive")
        self.drop_active(str(path))


DBusGMainLoop(set_as_default=True)
conn = dbus.bus.BusConnection(bus_address)
name = dbus.service.BusName(NM, conn)
manager = Manager(conn)
print("READY", flush=True)
GLib.MainLoop().run()

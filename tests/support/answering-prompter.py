#!/usr/bin/python3
"""Stands in for the desktop's keyring prompter on a private session bus, the
way the real one talks: every call is answered at once, and the person's
answer comes later through the prompt's callback. Each password prompt is
answered after ZELK_PROMPT_DELAY seconds (0 by default) with the password in
ZELK_PROMPT_PASSWORD, or dismissed when ZELK_PROMPT_ANSWER is "dismiss". The
password travels as gcr's secret exchange ("sx-aes-1": Diffie-Hellman in
IKE's 1536-bit group, HKDF-SHA256 to a 16-byte key, AES-128-CBC with PKCS#7
padding), which is what gnome-keyring expects. Opened (prompts shown so far)
and Answered live on /org/zelk/test/Prompter."""
import base64
import os
import secrets
import sys

from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from gi.repository import Gio, GLib

# RFC 3526, group 5.
PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF",
    16)
PRIME_BYTES = (PRIME.bit_length() + 7) // 8

DELAY_MS = int(float(os.environ.get("ZELK_PROMPT_DELAY", "0")) * 1000)
DISMISS = os.environ.get("ZELK_PROMPT_ANSWER", "") == "dismiss"
PASSWORD = os.environ.get("ZELK_PROMPT_PASSWORD", "throwaway").encode()

PROMPTER = """<node><interface name="org.gnome.keyring.internal.Prompter">
<method name="BeginPrompting"><arg type="o" name="callback" direction="in"/></method>
<method name="PerformPrompt"><arg type="o" name="callback" direction="in"/><arg type="s" name="type" direction="in"/>
<arg type="a{sv}" name="properties" direction="in"/><arg type="s" name="exchange" direction="in"/></method>
<method name="StopPrompting"><arg type="o" name="callback" direction="in"/></method>
</interface></node>"""
CONTROL = """<node><interface name="org.zelk.test.Prompter">
<method name="Opened"><arg type="i" name="count" direction="out"/></method>
<method name="Answered"><arg type="i" name="count" direction="out"/></method>
</interface></node>"""
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"

counts = {"opened": 0, "answered": 0}


def unsigned(value):
    raw = value.to_bytes(PRIME_BYTES, "big")
    return raw.lstrip(b"\0") or b"\0"


class Exchange:
    def __init__(self):
        self.private = secrets.randbelow(PRIME - 3) + 2
        self.public = pow(2, self.private, PRIME)
        self.key = None

    def text(self, secret=None):
        lines = ["[sx-aes-1]", "public=" + base64.b64encode(unsigned(self.public)).decode()]
        if secret is not None and self.key is not None:
            iv = secrets.token_bytes(16)
            padder = padding.PKCS7(128).padder()
            padded = padder.update(secret) + padder.finalize()
            encryptor = Cipher(algorithms.AES(self.key), modes.CBC(iv)).encryptor()
            lines.append("secret=" + base64.b64encode(encryptor.update(padded) + encryptor.finalize()).decode())
            lines.append("iv=" + base64.b64encode(iv).decode())
        return "\n".join(lines) + "\n"

    def receive(self, text):
        for line in text.splitlines():
            if line.startswith("public="):
                peer = int.from_bytes(base64.b64decode(line[len("public="):]), "big")
                shared = pow(peer, self.private, PRIME).to_bytes(PRIME_BYTES, "big")
                self.key = HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=None).derive(shared)


exchanges = {}


def ready(conn, name, path, reply, secret=None):
    text = exchanges[(name, path)].text(secret)
    conn.call(name, path, CALLBACK, "PromptReady", GLib.Variant("(sa{sv}s)", (reply, {}, text)), None,
              Gio.DBusCallFlags.NO_AUTO_START, -1, None, None, None)


def answer(conn, name, path, kind):
    if (name, path) not in exchanges:
        return False
    counts["answered"] += 1
    if DISMISS:
        ready(conn, name, path, "no")
    elif kind == "password":
        ready(conn, name, path, "yes", PASSWORD)
    else:
        ready(conn, name, path, "yes")
    return False


def on_prompter(conn, sender, _path, _iface, method, params, invocation):
    callback = params.unpack()[0]
    key = (sender, callback)
    if method == "BeginPrompting":
        exchanges[key] = Exchange()
        invocation.return_value(None)
        ready(conn, sender, callback, "")
    elif method == "PerformPrompt":
        _, kind, _, received = params.unpack()
        if key not in exchanges:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "not prompting")
            return
        exchanges[key].receive(received)
        invocation.return_value(None)
        counts["opened"] += 1
        GLib.timeout_add(DELAY_MS, answer, conn, sender, callback, kind)
    else:
        exchanges.pop(key, None)
        invocation.return_value(None)
        conn.call(sender, callback, CALLBACK, "PromptDone", None, None, Gio.DBusCallFlags.NO_AUTO_START, -1, None,
                  None, None)


def on_control(_conn, _sender, _path, _iface, method, _params, invocation):
    invocation.return_value(GLib.Variant("(i)", (counts["opened" if method == "Opened" else "answered"],)))


def on_bus(conn, _name):
    conn.register_object("/org/gnome/keyring/Prompter", Gio.DBusNodeInfo.new_for_xml(PROMPTER).interfaces[0],
                         on_prompter, None, None)
    conn.register_object("/org/zelk/test/Prompter", Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0],
                         on_control, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.keyring.SystemPrompter", Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()

#!/usr/bin/env python3
"""Two computers, A and B, kept in step by two real Syncthing instances on the loopback address.

Each has its own program folder (a store and its sync folder) and its own Syncthing home made
here: keys and configuration from `syncthing generate`, then the other device, one shared folder
(the program folder's sync folder), listening and the REST interface on free loopback ports, and
no discovery, relays, NAT or usage reporting. The test drives quibrel-store only:

  - imports a tree on A and merges; B merges and holds it;
  - with the devices paused (A offline), answers one unit on both and renames another on both;
  - resumes, lets Syncthing carry the journals, merges on both;
  - finds both stores equal, every answer counted, and both names in the unit's history.

Waits are on Syncthing's REST status (folder idle, peer completion 100 %) and on what the
programs print, never on fixed sleeps. Usage: sync_e2e.py QUIBREL_STORE
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

FOLDER_ID = "quibrel-sync"
# How long one wait may take before the scenario fails, generous for a loaded machine.
WAIT_S = 60


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Computer:
    def __init__(self, name, root, store_tool):
        self.name = name
        self.program = os.path.join(root, name)
        self.sync = os.path.join(self.program, "sync")
        self.home = os.path.join(root, name + "-syncthing")
        self.store_tool = store_tool
        for sub in ("knowledge/trees", "knowledge/units", "sync/.stfolder"):
            os.makedirs(os.path.join(self.program, sub))
        self.gui_port = free_port()
        self.listen_port = free_port()
        self.process = None
        out = subprocess.run(["syncthing", "generate", "--home=" + self.home, "--no-default-folder",
                              "--skip-port-probing"], capture_output=True, text=True,
                             env=self.env(), timeout=WAIT_S)
        found = re.search(r"Device ID: ([A-Z0-9-]{63})", out.stdout + out.stderr)
        if out.returncode != 0 or not found:
            fail("syncthing generate for %s: %s" % (name, out.stdout + out.stderr))
        self.device = found.group(1)
        config = ET.parse(os.path.join(self.home, "config.xml")).getroot()
        self.api_key = config.find("gui/apikey").text

    def env(self):
        env = dict(os.environ, HOME=os.path.dirname(self.home), STNODEFAULTFOLDER="1", STNOUPGRADE="1")
        env.pop("STGUIADDRESS", None)
        return env

    def configure(self, peer):
        path = os.path.join(self.home, "config.xml")
        tree = ET.parse(path)
        config = tree.getroot()
        for folder in config.findall("folder"):
            config.remove(folder)
        device = ET.SubElement(config, "device", id=peer.device, name=peer.name, compression="metadata",
                               introducer="false")
        ET.SubElement(device, "address").text = "tcp://127.0.0.1:%d" % peer.listen_port
        ET.SubElement(device, "paused").text = "false"
        ET.SubElement(device, "autoAcceptFolders").text = "false"
        # A change is noticed within a second; the test also asks for a scan after each write.
        folder = ET.Element("folder", id=FOLDER_ID, label="quibrel", path=self.sync, type="sendreceive",
                            rescanIntervalS="3600", fsWatcherEnabled="true", fsWatcherDelayS="1")
        for d in (self.device, peer.device):
            ET.SubElement(folder, "device", id=d)
        config.insert(0, folder)
        config.find("gui/address").text = "127.0.0.1:%d" % self.gui_port
        options = config.find("options")
        settings = {"listenAddress": "tcp://127.0.0.1:%d" % self.listen_port, "globalAnnounceEnabled": "false",
                    "localAnnounceEnabled": "false", "relaysEnabled": "false", "natEnabled": "false",
                    "urAccepted": "-1", "startBrowser": "false", "crashReportingEnabled": "false",
                    "autoUpgradeIntervalH": "0", "reconnectionIntervalS": "1"}
        for key, value in settings.items():
            element = options.find(key)
            if element is None:
                element = ET.SubElement(options, key)
            element.text = value
        tree.write(path)

    def start(self):
        self.log = open(os.path.join(os.path.dirname(self.home), self.name + "-syncthing.log"), "w")
        self.process = subprocess.Popen(["syncthing", "serve", "--home=" + self.home, "--no-browser",
                                         "--no-restart", "--no-upgrade", "--logflags=0"],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=self.env(),
                                        start_new_session=True)

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def rest(self, path, method="GET"):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.gui_port, path), method=method,
                                         headers={"X-API-Key": self.api_key})
        with urllib.request.urlopen(request, timeout=10) as response:
            body = response.read()
        return json.loads(body) if body.strip() else None

    def store(self, *args, expect=0):
        out = subprocess.run([self.store_tool, "--folder", self.program] + list(args), capture_output=True,
                             text=True, timeout=WAIT_S)
        if out.returncode != expect:
            fail("%s: quibrel-store %s exited %d: %s%s" % (self.name, " ".join(args), out.returncode, out.stdout,
                                                            out.stderr))
        return out.stdout


def wait_for(what, check):
    deadline = time.monotonic() + WAIT_S
    last = None
    while time.monotonic() < deadline:
        try:
            if check():
                return
        except (OSError, ValueError) as e:  # REST not up yet, or a connection reset on restart
            last = e
        time.sleep(0.2)
    fail("timed out waiting until %s (%s)" % (what, last))


def in_step(a, b):
    """Both instances idle, each holding everything the other has (asked of both sides)."""
    for me, peer in ((a, b), (b, a)):
        status = me.rest("/rest/db/status?folder=" + FOLDER_ID)
        if status["state"] != "idle" or status["needTotalItems"] != 0:
            return False
        completion = me.rest("/rest/db/completion?folder=%s&device=%s" % (FOLDER_ID, peer.device))
        if completion["completion"] < 100 or completion["needItems"] != 0:
            return False
    return True


def files(computer):
    """The sync folder's files that the program writes, with their bytes."""
    out = {}
    for name in os.listdir(computer.sync):
        path = os.path.join(computer.sync, name)
        if not name.startswith(".") and os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def carry(a, b):
    """Lets Syncthing carry every change: a scan on both, then both in step with equal files."""
    for c in (a, b):
        c.rest("/rest/db/scan?folder=" + FOLDER_ID, method="POST")
    wait_for("both folders hold the same files", lambda: in_step(a, b) and files(a) == files(b))


def connected(a, b):
    connections = a.rest("/rest/system/connections")["connections"]
    return connections.get(b.device, {}).get("connected", False)


def units(computer, tree):
    """The tree's units as {name: remaining}."""
    out = {}
    for line in computer.store("units", tree).splitlines():
        unit_id, remaining, name = line.split("\t", 2)
        out[name] = (int(unit_id), int(remaining))
    return out


def main():
    store_tool = sys.argv[1]
    if shutil.which("syncthing") is None:
        fail("syncthing is not installed (scripts/install-deps.sh installs it)")
    started = time.monotonic()
    root = tempfile.mkdtemp(prefix="quibrel-sync-e2e-")
    a = Computer("A", root, store_tool)
    b = Computer("B", root, store_tool)
    try:
        a.configure(b)
        b.configure(a)
        a.start()
        b.start()
        wait_for("A and B are connected", lambda: connected(a, b) and connected(b, a))

        # A tree imported on A arrives on B.
        table = os.path.join(root, "capitals.csv")
        with open(table, "w") as f:
            f.write("France,Paris\nSpain,Madrid\nItaly,Rome\n")
        a.store("import", "--no-header", table)
        a.store("sync", a.sync)
        carry(a, b)
        b.store("sync", b.sync)
        trees = b.store("trees").splitlines()
        if len(trees) != 1 or not trees[0].endswith("\tcapitals"):
            fail("B does not hold A's tree: %r" % trees)
        tree = trees[0].split("\t")[0]
        on_b = units(b, tree)
        if sorted(on_b) != ["France", "Italy", "Spain"]:
            fail("B's units: %r" % on_b)
        a.store("sync", a.sync)
        carry(a, b)

        # A goes offline: the two devices pause each other.
        for me, peer in ((a, b), (b, a)):
            me.rest("/rest/system/pause?device=" + peer.device, method="POST")
        wait_for("A and B are apart", lambda: not connected(a, b) and not connected(b, a))
        france_a, start_count = units(a, tree)["France"]
        france_b = units(b, tree)["France"][0]
        spain_a, spain_b = units(a, tree)["Spain"][0], units(b, tree)["Spain"][0]
        answers = [(a, france_a, "wrong"), (a, france_a, "wrong"), (a, france_a, "right"),
                   (b, france_b, "wrong"), (b, france_b, "right"), (b, france_b, "wrong")]
        for computer, unit, answer in answers:
            computer.store("answer", str(unit), answer, computer.sync)
        a.store("edit", str(spain_a), "name", "Spain (edited on A)")
        a.store("sync", a.sync)
        b.store("edit", str(spain_b), "name", "Spain (edited on B)")
        b.store("sync", b.sync)
        if files(a) == files(b):
            fail("the paused instances still carried the journals")

        # Back online.
        for me, peer in ((a, b), (b, a)):
            me.rest("/rest/system/resume?device=" + peer.device, method="POST")
        wait_for("A and B are connected again", lambda: connected(a, b) and connected(b, a))
        carry(a, b)
        for computer in (a, b):
            computer.store("sync", computer.sync)
        carry(a, b)

        final_a, final_b = units(a, tree), units(b, tree)
        strip = lambda table: {name: remaining for name, (unit_id, remaining) in table.items()}
        if strip(final_a) != strip(final_b):
            fail("the stores differ: A %r, B %r" % (final_a, final_b))
        # Four wrong and two right answers to one unit, each counted once (in time order none
        # finds the count at 0, where a right answer would change nothing).
        expected = start_count + 2
        if final_a["France"][1] != expected:
            fail("France needs %d, not %d: an answer was lost or counted twice" % (expected, final_a["France"][1]))
        spain = [name for name in final_a if name.startswith("Spain")]
        if len(spain) != 1:
            fail("Spain's unit: %r" % spain)
        for computer, unit in ((a, spain_a), (b, spain_b)):
            history = computer.store("history", str(unit), computer.sync)
            for text in ("\tname\tSpain\n", "\tname\tSpain (edited on A)\n", "\tname\tSpain (edited on B)\n"):
                if text not in history:
                    fail("%s: %r is missing from the history:\n%s" % (computer.name, text.strip(), history))
        if a.store("trees") != b.store("trees"):
            fail("the tree lists differ")
        print("sync scenario passed in %.1f s" % (time.monotonic() - started))
    finally:
        a.stop()
        b.stop()
        if os.environ.get("QUIBREL_E2E_KEEP"):
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

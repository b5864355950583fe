#!/usr/bin/env python3
"""Ticks "Start at Login" in a running trainer's menu, as a panel would, then exits the trainer.

    start_at_login.py TRAINER

Run as the trainer's user inside xvfb-run and dbus-run-session. The menu items are found by
their labels, so the entry written is exactly what the menu writes. Exit status 0 once the
autostart entry exists and the trainer has ended.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trainer"))
import sni_host  # noqa: E402


def wait_for(what, probe, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise SystemExit("start_at_login: no " + what)


def item_id(host, label):
    def walk(node):
        if node[1].get("label", "").replace("_", "") == label:
            return node[0]
        for child in node[2]:
            found = walk(child)
            if found is not None:
                return found
        return None
    return wait_for("menu item " + label, lambda: walk(host.layout()[1]))


def main():
    config = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.environ["HOME"], ".config")
    entry = os.path.join(config, "autostart", "quibrel.desktop")
    watcher = sni_host.Watcher()
    trainer = subprocess.Popen([sys.argv[1]], env=dict(os.environ, LANG="C.UTF-8"))
    try:
        service = wait_for("registration", lambda: next((i[2] for i in watcher.items), None))
        host = sni_host.Host(service)
        host.event(item_id(host, "Start at Login"))
        wait_for("autostart entry " + entry, lambda: os.path.exists(entry))
        host.event(item_id(host, "Exit"))
        trainer.wait(timeout=30)
    finally:
        if trainer.poll() is None:
            trainer.kill()
            trainer.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

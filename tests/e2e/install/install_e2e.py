#!/usr/bin/env python3
"""The installed program as its users meet it.

    install_e2e.py BUILD_DIR [--deb]

Installs the build into a temporary prefix with `cmake --install` (with --deb: makes the Debian
package with cpack, checks its Depends against what the programs load, and unpacks it with
dpkg -x), takes away every write bit of the installation, and runs the installed programs through
their launchers in <prefix>/bin:

- as two throwaway users made with useradd when run as root (removed again at the end), else as
  two users simulated by separate HOME folders;
- each user's store, settings and pages land in that user's XDG folders, and the two stores are
  separate;
- an XDG folder that cannot be made stops quibrel-store with a message naming it;
- the real trainer, started headless under xvfb-run when that is available, copies its pages into
  the user's runtime folder;
- "Start at Login", ticked in the trainer's menu by a stand-in panel, writes an autostart entry
  that starts the launcher in <prefix>/bin and that the session skips once the installation is
  removed;
- the program folder is byte for byte what the installation left;
- with --deb, lintian (when installed) finds no error or warning in the package and appstreamcli
  (when installed) accepts its AppStream record; their output is printed.
"""

import hashlib
import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def snapshot(root):
    """Every entry below root: kind, mode, owner and content hash."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = ""
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            elif stat.S_ISLNK(st.st_mode):
                digest = os.readlink(path)
            out[os.path.relpath(path, root)] = (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777,
                                                st.st_uid, st.st_size, digest)
    return out


def trainer_pids(group):
    return subprocess.run(["pgrep", "-g", str(group), "-x", "Quibrel"],
                          capture_output=True, text=True).stdout.split()


def wait_for_term_handler(group, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for pid in trainer_pids(group):
            try:
                with open("/proc/%s/status" % pid) as f:
                    caught = [l for l in f if l.startswith("SigCgt:")]
            except OSError:
                continue
            if caught and int(caught[0].split()[1], 16) & (1 << (signal.SIGTERM - 1)):
                return True
        time.sleep(0.2)
    return False


class User:
    """One user of the installation: a real account when root, else a HOME of its own."""

    def __init__(self, base, name, real):
        self.name = name
        self.home = os.path.join(base, "home-" + name)
        self.runtime = os.path.join(base, "run-" + name)
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.account = None
        if real:
            self.account = "qbe2e%s%d" % (name, os.getpid() % 100000)
            subprocess.run(["useradd", "-M", "-d", self.home, "-s", "/usr/sbin/nologin",
                            self.account], check=True, capture_output=True)
            entry = pwd.getpwnam(self.account)
            for path in (self.home, self.runtime):
                os.chown(path, entry.pw_uid, entry.pw_gid)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_RUNTIME_DIR": self.runtime, "LANG": "C.UTF-8"}

    def run(self, *args, env=None, timeout=60, **kw):
        full = dict(self.env)
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        extra = {"user": self.account} if self.account else {}
        return subprocess.run(list(args), env=full, capture_output=True, text=True,
                              timeout=timeout, cwd=self.home, **extra, **kw)

    def remove(self):
        if self.account:
            subprocess.run(["userdel", self.account], capture_output=True)


def package_of(path):
    """The installed Debian package that owns a file, or None."""
    for candidate in (path, os.path.realpath(path)):
        result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
        # /lib is /usr/lib on a merged system, and dpkg knows only one of the two names.
        other = candidate[4:] if candidate.startswith("/usr/lib/") else "/usr" + candidate
        result = subprocess.run(["dpkg", "-S", other], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    return None


def make_package(build, base):
    """Builds the .deb, checks its name and Depends, unpacks it; returns the unpacked /usr."""
    out = os.path.join(base, "package")
    result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                             "-B", out], capture_output=True, text=True, timeout=600)
    check(result.returncode == 0, "cpack failed: " + result.stdout[-2000:] + result.stderr)
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1 and debs[0].startswith("quibrel_") and debs[0].endswith("_%s.deb" % arch),
          "package name: %s" % debs)
    deb = os.path.join(out, debs[0])
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
    listed = {d.split()[0] for d in depends.replace("|", ",").split(",") if d.strip()}
    root = os.path.join(base, "root")
    subprocess.run(["dpkg", "-x", deb, root], check=True)
    if shutil.which("lintian"):
        started = time.time()
        result = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True,
                                text=True, timeout=300)
        print("install_e2e: lintian (%.0f s): %s" % (time.time() - started, result.stdout.strip() or "clean"))
        check(result.returncode == 0, "lintian: " + result.stdout + result.stderr)
    else:
        print("install_e2e: no lintian; the package is not checked by it")
    if shutil.which("appstreamcli"):
        metainfo = os.path.join(root, "usr/share/metainfo/org.quibrel.Trainer.metainfo.xml")
        result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
        print("install_e2e: appstreamcli: " + result.stdout.strip())
        check(result.returncode == 0, "appstreamcli: " + result.stdout + result.stderr)
    # Every library any program or module of the package loads comes from a listed package.
    lib = os.path.join(root, "usr/lib/quibrel")
    for name in sorted(os.listdir(lib)):
        path = os.path.join(lib, name)
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        # The libraries it names itself (the rest come with those libraries' own packages),
        # found where the loader finds them.
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
        found = {}
        for line in subprocess.run(["ldd", path], capture_output=True, text=True).stdout.splitlines():
            check("not found" not in line, "%s: %s" % (name, line.strip()))
            if "=>" in line:
                found[line.split("=>")[0].strip()] = line.split("=>")[1].split("(")[0].strip()
            elif line.strip().startswith("/"):
                # The loader itself, which a program may also name: "/lib64/ld-linux-x86-64.so.2 (0x...)".
                loader = line.strip().split(" (")[0]
                found[os.path.basename(loader)] = loader
        for library in needed:
            target = found.get(library)
            check(target, "%s: %s not found" % (name, library))
            owner = package_of(target)
            check(owner is not None and owner.split(":")[0] in listed,
                  "%s loads %s from %s, not in Depends: %s" % (name, target, owner, depends))
    return os.path.join(root, "usr")


def session_would_start(entry):
    """Whether a desktop session would start this autostart entry, as GLib reads it (which skips
    an entry whose TryExec or Exec program is missing)."""
    from gi.repository import Gio
    try:
        return Gio.DesktopAppInfo.new_from_filename(entry) is not None
    except TypeError:  # the bindings' word for a constructor that returned NULL
        return False


def start_at_login(user, bin_dir):
    """Ticks "Start at Login" in the running trainer's menu; checks and returns the entry."""
    # The throwaway user may not reach this checkout (a clone in a private temporary folder):
    # the helper and the module it imports go to a folder everyone can read, in the same layout.
    here = os.path.dirname(os.path.abspath(__file__))
    readable = tempfile.mkdtemp(prefix="quibrel-helper-")
    try:
        os.chmod(readable, 0o755)
        for folder, name in (("install", "start_at_login.py"), ("trainer", "sni_host.py")):
            os.makedirs(os.path.join(readable, folder), mode=0o755, exist_ok=True)
            os.chmod(os.path.join(readable, folder), 0o755)
            copy = os.path.join(readable, folder, name)
            shutil.copyfile(os.path.join(here, "..", folder, name), copy)
            os.chmod(copy, 0o644)
        helper = os.path.join(readable, "install", "start_at_login.py")
        launcher = os.path.join(bin_dir, "Quibrel")
        result = user.run("xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "dbus-run-session", "--",
                          sys.executable, helper, launcher, timeout=120,
                          env={"PYTHONDONTWRITEBYTECODE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
    finally:
        shutil.rmtree(readable, ignore_errors=True)
    check(result.returncode == 0, "Start at Login: " + result.stdout[-2000:] + result.stderr[-2000:])
    entry = os.path.join(user.home, ".config/autostart/quibrel.desktop")
    text = open(entry).read()
    # The launcher, not the program folder's file: it is what the installation promises to keep.
    check("\nExec=%s\n" % launcher in text and "\nTryExec=%s\n" % launcher in text,
          "the entry does not start and require %s: %s" % (launcher, text))
    check(session_would_start(entry), "the session would skip the entry of an installed trainer")
    return entry, launcher


def main():
    build = os.path.abspath(sys.argv[1])
    from_package = "--deb" in sys.argv[2:]
    real_users = os.geteuid() == 0 and shutil.which("useradd") is not None
    base = tempfile.mkdtemp(prefix="quibrel-install-")
    os.chmod(base, 0o755)
    prefix = os.path.join(base, "prefix")
    users = []
    try:
        if from_package:
            prefix = make_package(build, base)
            entry_prefix = "/usr"
        else:
            result = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                    capture_output=True, text=True)
            check(result.returncode == 0, "cmake --install failed: " + result.stderr)
            entry_prefix = prefix
        home = os.path.join(prefix, "lib", "quibrel") + "/"
        bin_dir = os.path.join(prefix, "bin")

        # The layout: launchers, desktop entry, theme icons; no user files in the program folder.
        for program in ("Quibrel", "quibrel-store", "PagrinBrowser"):
            link = os.path.join(bin_dir, program)
            check(os.path.islink(link) and os.path.realpath(link) == os.path.realpath(home + program),
                  "launcher " + link)
        entry = open(os.path.join(prefix, "share/applications/org.quibrel.Trainer.desktop")).read()
        check("Exec=\"%s/bin/Quibrel\"" % entry_prefix in entry and "Icon=quibrel\n" in entry, entry)
        for icon in ("scalable/apps/quibrel.svg", "48x48/apps/quibrel.png", "256x256/apps/quibrel.png"):
            check(os.path.isfile(os.path.join(prefix, "share/icons/hicolor", icon)), icon)
        for absent in ("knowledge", "html", "temp", "errorlog.txt"):
            check(not os.path.exists(home + absent), absent + " installed into the program folder")
        check(os.path.isfile(home + "Quibrel.cini") and os.path.isfile(home + "per-user-data"),
              "default settings or per-user mark missing")
        # The trainer's browser windows run their view in it.
        check(os.access(home + "QuibrelView", os.X_OK), "the view program QuibrelView is not installed")

        subprocess.run(["chmod", "-R", "a-w", prefix], check=True)
        os.chmod(base, 0o755)
        before = snapshot(prefix)

        store = os.path.join(bin_dir, "quibrel-store")
        a = User(base, "a", real_users)
        users.append(a)
        b = User(base, "b", real_users)
        users.append(b)
        # b names its folders; a lives on the defaults below its home.
        b.env.update({"XDG_DATA_HOME": os.path.join(b.home, "data"),
                      "XDG_CONFIG_HOME": os.path.join(b.home, "conf"),
                      "XDG_STATE_HOME": os.path.join(b.home, "state")})
        expected = {
            a: {"store": a.home + "/.local/share/quibrel/knowledge/",
                "settings": a.home + "/.config/quibrel/Quibrel.cini",
                "pages": a.runtime + "/quibrel/", "log": a.home + "/.local/state/quibrel/errorlog.txt"},
            b: {"store": b.home + "/data/quibrel/knowledge/", "settings": b.home + "/conf/quibrel/Quibrel.cini",
                "pages": b.runtime + "/quibrel/", "log": b.home + "/state/quibrel/errorlog.txt"},
        }

        result = a.run(store, "--help")
        check(result.returncode == 0 and "usage: quibrel-store" in result.stdout, "--help: " + result.stderr)

        samples = {a: "world_capitals.knw", b: "capitales_du_monde.knw"}
        for user in (a, b):
            result = user.run(store, "import", home + "samples/" + samples[user])
            check(result.returncode == 0 and result.stdout.strip().isdigit(),
                  "import as %s: %s %s" % (user.name, result.stdout, result.stderr))
            folders = dict(line.split("\t", 1) for line in user.run(store, "folders").stdout.splitlines())
            check(folders.pop("program") == home, "program folder seen as " + str(folders))
            check(folders == expected[user], "%s's folders: %s" % (user.name, folders))
            paths = expected[user]
            check(len(os.listdir(paths["store"] + "trees")) > 0, "no store in " + paths["store"])
            with open(paths["settings"], "rb") as mine, open(home + "Quibrel.cini", "rb") as default:
                check(mine.read() == default.read(), "settings not seeded from the default")
            for sub in ("html", "temp"):
                check(os.path.isdir(paths["pages"] + sub), "pages folder " + paths["pages"] + sub)
            if user.account:
                owner = pwd.getpwuid(os.stat(paths["store"] + "trees").st_uid).pw_name
                check(owner == user.account, "store owned by " + owner)

        # Two stores: each user sees the one tree they imported.
        names = {}
        for user in (a, b):
            result = user.run(store, "trees")
            check(result.returncode == 0, "trees: " + result.stderr)
            rows = [line.split("\t") for line in result.stdout.splitlines()]
            check(len(rows) == 1, "%s has %d trees" % (user.name, len(rows)))
            names[user] = rows[0][3]
        check(names[a] != names[b], "both users see " + names[a])

        # An XDG folder that cannot be made: a clear message naming it, nothing written elsewhere.
        blocker = os.path.join(b.home, "blocker")
        open(blocker, "w").close()
        result = b.run(store, "trees", env={"XDG_DATA_HOME": blocker})
        check(result.returncode == 1 and "Cannot use the knowledge folder " + blocker in result.stderr,
              "unwritable data folder: %d %s" % (result.returncode, result.stderr))

        # The real trainer, headless: its pages are copied into the user's runtime folder.
        if shutil.which("xvfb-run") and shutil.which("dbus-run-session"):
            html = expected[a]["pages"] + "html/English"
            log = open(os.path.join(base, "trainer.log"), "w")
            trainer = subprocess.Popen(
                ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "dbus-run-session", "--",
                 os.path.join(bin_dir, "Quibrel")],
                env=dict(a.env, WEBKIT_DISABLE_COMPOSITING_MODE="1"), cwd=a.home, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True,
                **({"user": a.account} if a.account else {}))
            try:
                deadline = time.time() + 30
                while time.time() < deadline and not os.path.isdir(html) and trainer.poll() is None:
                    time.sleep(0.2)
                check(os.path.isdir(html), "the trainer's pages never reached " + html)
                # Its start is over once it handles SIGTERM itself (the handler comes last).
                check(wait_for_term_handler(trainer.pid), "the trainer never finished starting")
            finally:
                # The session's end as the trainer sees it: SIGTERM to the trainer alone, so it
                # cleans up while its display still runs; xvfb-run then ends by itself.
                found = trainer_pids(trainer.pid)
                for pid in found:
                    os.kill(int(pid), signal.SIGTERM)
                if not found:
                    os.killpg(trainer.pid, signal.SIGTERM)
                try:
                    trainer.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(trainer.pid, signal.SIGKILL)
                    trainer.wait()
            deadline = time.time() + 10
            while time.time() < deadline and os.path.exists(html):
                time.sleep(0.2)
            log.close()
            check(not os.path.exists(html), "the trainer left its pages behind: " +
                  open(os.path.join(base, "trainer.log")).read()[-2000:])
            autostart, required = start_at_login(a, bin_dir)
        else:
            print("install_e2e: no xvfb-run; the trainer start is not shown")
            autostart = required = None

        after = snapshot(prefix)
        changed = sorted(set(before.items()) ^ set(after.items()))
        check(not changed, "the installation changed: %s" % changed[:5])

        if autostart:
            # Removed, as apt remove leaves it: the user's entry stays, and the session skips it.
            subprocess.run(["chmod", "-R", "u+w", prefix], check=True)
            shutil.rmtree(os.path.dirname(prefix) if from_package else prefix)
            check(os.path.isfile(autostart), "the user's autostart entry went with the program")
            # Sessions that never look at Exec before starting still honour TryExec: its file is gone.
            check(not os.path.lexists(required), required + " outlived the removal")
            check(not session_would_start(autostart),
                  "the autostart entry still starts the removed program: " + open(autostart).read())
        print("install_e2e: %s passed with %s" % ("the package" if from_package else "cmake --install",
                                                  "two real users" if real_users else "two HOME folders"))
        return 0
    except Failure as e:
        print("install_e2e: FAILED: %s" % e)
        return 1
    finally:
        for user in users:
            user.remove()
        subprocess.run(["chmod", "-R", "u+w", base], capture_output=True)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

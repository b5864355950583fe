#!/usr/bin/env python3
"""Fails when a source file includes a header its target may not use.

    check_layers.py REPOSITORY_ROOT LAYER_TABLE

LAYER_TABLE is what the build writes to layers.json in the build folder: each checked target with
the folder its sources live in, what it links, what it hands on to the targets that link it, and
whose headers it uses without linking them. A file may include the headers of every target its
folder's targets see, as the compiler allows through the include roots, so the build and this
check read one table. This check also covers what the include roots cannot:

  - a sub-folder with a target of its own (the web module gtk/webview, the help viewer's windows
    gtk/helpviewer) is reachable through its parent's include root;
  - `#include <folder/...>` of a project header, and any include that climbs with `..`;
  - source files in a folder that no target declares, which nothing would check at all;
  - WebKit's headers outside the targets that link WebKit, and the trainer's desktop layer (gtk/),
    which must never load the web engine except as the module, linking WebKit or the module.

Tests, benchmarks, fuzz targets and the build's helpers are left out: they may reach into any
layer they exercise, and the compiler holds them to what they link.
"""

import json
import os
import re
import sys

# Top-level folders that hold no product code.
NOT_CHECKED = {"tests", "bench", "fuzz", "cmake", "scripts"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# WebKit's headers, and the CMake target that brings them.
WEBKIT_TARGET = "PkgConfig::WEBKIT"
WEBKIT_HEADERS = ("webkit2/", "webkit/", "JavaScriptCore/", "jsc/")
# The trainer's desktop layer: it reaches the web engine only by loading the module at run time.
TRAINER_FOLDER = "gtk"


class Layers:
    def __init__(self, table):
        self.table = table
        self.folders = sorted({t["folder"] for t in table.values()}, key=len, reverse=True)
        self._visible = {}

    def visible(self, name):
        """What linking `name` brings: itself and, in turn, what it exports."""
        if name not in self._visible:
            self._visible[name] = {name}
            for exported in self.table.get(name, {}).get("exports", []):
                self._visible[name] |= self.visible(exported)
        return self._visible[name]

    def seen_by_folder(self, folder):
        """The targets and libraries the targets of `folder` compile against."""
        seen = set()
        for name, target in self.table.items():
            if target["folder"] != folder:
                continue
            seen |= self.visible(name)
            for linked in target.get("links", []):
                seen |= self.visible(linked)
            seen |= set(target.get("headers", []))
        return seen

    def allowed_folders(self, folder):
        return {self.table[n]["folder"] for n in self.seen_by_folder(folder) if n in self.table}

    def owner(self, path):
        """The folder of the target a repository-relative `path` belongs to, or None."""
        for folder in self.folders:
            if path == folder or path.startswith(folder + "/"):
                return folder
        return None


def source_files(root):
    """(top-level folder, repository-relative path) of every source outside NOT_CHECKED."""
    for top in sorted(os.listdir(root)):
        top_path = os.path.join(root, top)
        if (top.startswith(".") or top in NOT_CHECKED or not os.path.isdir(top_path)
                or os.path.islink(top_path) or os.path.exists(os.path.join(top_path, "CMakeCache.txt"))):
            continue
        for folder, dirs, files in os.walk(top_path):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield top, os.path.relpath(os.path.join(folder, name), root)


def include_violations(root, layers, path, folder):
    allowed = layers.allowed_folders(folder)
    links_webkit = WEBKIT_TARGET in layers.seen_by_folder(folder)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quoted, header = match.group(1) == '"', match.group(2)
            where = "%s:%d: " % (path, number)
            if ".." in header.split("/"):
                yield where + '"%s" climbs out of its folder; write the path from the project root' % header
            if not quoted and header.startswith(WEBKIT_HEADERS) and not links_webkit:
                yield where + "%s/ may not include WebKit's <%s>: none of its targets link %s" % (
                    folder, header, WEBKIT_TARGET)
            # As the compiler looks: beside the including file first (quotes only), then from the
            # project root, where every include root's link points.
            candidates = [os.path.join(os.path.dirname(path), header)] if quoted else []
            candidates.append(header)
            for candidate in candidates:
                candidate = os.path.normpath(candidate)
                if candidate.startswith("..") or not os.path.isfile(os.path.join(root, candidate)):
                    continue
                if not quoted:
                    yield where + 'the project header <%s> is written with quotes: "%s"' % (header, header)
                target_folder = layers.owner(candidate)
                if target_folder is None or target_folder not in allowed:
                    yield where + "%s/ may not include %s (of %s/): no target of %s/ links it" % (
                        folder, candidate, target_folder or candidate.split("/")[0], folder)
                break


def table_violations(layers):
    if not any(WEBKIT_TARGET in layers.visible(n) or
               any(WEBKIT_TARGET in layers.visible(l) for l in t.get("links", []))
               for n, t in layers.table.items()):
        yield "the layer table has no target linking %s: has it been renamed?" % WEBKIT_TARGET
    seen = layers.seen_by_folder(TRAINER_FOLDER)
    for name in sorted(seen):
        folder = layers.table[name]["folder"] if name in layers.table else None
        if name == WEBKIT_TARGET or (folder and folder != TRAINER_FOLDER
                                     and folder.startswith(TRAINER_FOLDER + "/")):
            yield ("%s/ reaches %s: the trainer may load the web engine only as the module, "
                   "at run time" % (TRAINER_FOLDER, name))


def violations(root, table):
    layers = Layers(table)
    yield from table_violations(layers)
    unknown_tops = set()
    for top, path in source_files(root):
        folder = layers.owner(path)
        if folder is None:
            if not any(f == top or f.startswith(top + "/") for f in layers.folders):
                if top not in unknown_tops:
                    unknown_tops.add(top)
                    yield ("%s/: a top-level folder of sources that no target declares; give it a "
                           "quibrel_layer (or add it to NOT_CHECKED if it holds no product code)" % top)
            else:
                yield "%s: belongs to no target the layer table knows" % path
            continue
        yield from include_violations(root, layers, path, folder)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[2], encoding="utf-8") as f:
        table = json.load(f)
    found = list(violations(sys.argv[1], table))
    for line in found:
        print(line)
    if found:
        print("%d problem(s) with the layer rules" % len(found))
        return 1
    print("layer rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())

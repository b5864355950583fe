#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not use.

    check_layers.py REPOSITORY_ROOT

Every `#include "folder/..."` line in the product's folders is checked against ALLOWED, the one
table of which layer may use which. A layer always uses itself. Tests, benchmarks and fuzz
targets are left out: they may reach into any layer they exercise.
"""

import os
import re
import sys

# layer -> the layers its files may include, besides itself.
ALLOWED = {
    "base": set(),
    "teaching": {"base"},
    "store": {"base", "teaching"},
    "decks": {"base", "teaching", "store"},
    "html": {"base"},
    "help": {"base"},
    "app": {"base", "teaching", "store", "decks", "html", "help"},
    "halmond": set(),
    "gtk": {"base", "teaching", "store", "decks", "html", "help", "app"},
    "apps": {"base", "teaching", "store", "decks", "html", "help", "app", "gtk"},
    "data": {"base"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def violations(root):
    for layer, allowed in ALLOWED.items():
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if target in ALLOWED and target != layer and target not in allowed:
                            yield "%s:%d: %s may not include %s/" % (
                                os.path.relpath(path, root), number, layer, target)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = list(violations(sys.argv[1]))
    for line in found:
        print(line)
    if found:
        print("%d include(s) break the layer rules" % len(found))
        return 1
    print("layer rules hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())

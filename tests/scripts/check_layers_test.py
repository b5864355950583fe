#!/usr/bin/env python3
"""scripts/check_layers.py on a small tree: each way around the layer rules is reported, and a
tree that keeps them passes."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "check_layers.py")

# base <- app <- gtk (the trainer's layer, with the web module gtk/webview beside it), and a
# program linking the lot. Shaped like the table the build writes.
TABLE = {
    "quibrel_base": {"folder": "base", "links": [], "exports": [], "headers": []},
    "quibrel_help": {"folder": "help", "links": ["quibrel_base"], "exports": ["quibrel_base"],
                     "headers": []},
    "quibrel_app": {"folder": "app", "links": ["quibrel_base"], "exports": ["quibrel_base"],
                    "headers": []},
    "quibrel_gtk": {"folder": "gtk", "links": ["quibrel_app", "PkgConfig::GTK3"],
                    "exports": ["quibrel_app", "PkgConfig::GTK3"], "headers": []},
    "quibrel_webview": {"folder": "gtk/webview", "links": [],
                        "exports": ["PkgConfig::GTK3", "PkgConfig::WEBKIT"], "headers": []},
    "Program": {"folder": "apps/Program", "links": ["quibrel_gtk", "quibrel_webview"],
                "exports": [], "headers": []},
}

CLEAN = {
    "base/Text.h": "#pragma once\n#include <string>\n",
    "help/Help.h": '#include "base/Text.h"\n',
    "app/Ports.h": '#include "base/Text.h"\n',
    "app/Ports.cpp": '#include "app/Ports.h"\n#include "Ports.h"\n',
    "gtk/Tray.cpp": '#include <gtk/gtk.h>\n#include "app/Ports.h"\n#include "gtk/Tray.h"\n',
    "gtk/Tray.h": "#pragma once\n",
    "gtk/webview/Engine.h": "#include <webkit2/webkit2.h>\n",
    "apps/Program/main.cpp": '#include "gtk/Tray.h"\n#include "gtk/webview/Engine.h"\n',
    "tests/app/Ports_test.cpp": '#include "gtk/webview/Engine.h"\n#include "../../help/Help.h"\n',
}

# (what is wrong, file -> added text, a piece of the report it must give)
MISTAKES = [
    ("a layer it does not link", {"app/Ports.cpp": '#include "help/Help.h"\n'},
     "app/Ports.cpp:3: app/ may not include help/Help.h"),
    ("a layer above it", {"app/Ports.h": '#include "gtk/Tray.h"\n'},
     "app/ may not include gtk/Tray.h"),
    ("angle brackets", {"app/Ports.cpp": "#include <gtk/Tray.h>\n"},
     "the project header <gtk/Tray.h> is written with quotes"),
    ("angle brackets, allowed layer", {"gtk/Tray.cpp": "#include <app/Ports.h>\n"},
     "the project header <app/Ports.h>"),
    ("climbing", {"app/Ports.cpp": '#include "../base/Text.h"\n'}, "climbs out of its folder"),
    ("web module from the trainer", {"gtk/Tray.cpp": '#include "gtk/webview/Engine.h"\n'},
     "gtk/ may not include gtk/webview/Engine.h"),
    ("web module, relative path", {"gtk/Tray.cpp": '#include "webview/Engine.h"\n'},
     "gtk/ may not include gtk/webview/Engine.h"),
    ("WebKit in the trainer", {"gtk/Tray.cpp": "#include <webkit2/webkit2.h>\n"},
     "gtk/ may not include WebKit's <webkit2/webkit2.h>"),
    ("test helpers in product code", {"base/Text.h": '#include "tests/app/Ports_test.cpp"\n'},
     "base/ may not include tests/app/Ports_test.cpp"),
    ("unknown top-level folder", {"sync/Journal.cpp": '#include "base/Text.h"\n'},
     "sync/: a top-level folder of sources that no target declares"),
    ("a program folder no target declares", {"apps/Other/main.cpp": "int main() {}\n"},
     "apps/Other/main.cpp: belongs to no target"),
]


def run_check(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        table_path = os.path.join(root, "build", "layers.json")
        os.makedirs(os.path.dirname(table_path))
        with open(table_path, "w") as f:
            json.dump(table, f)
        # A build tree inside the sources is not part of them.
        open(os.path.join(root, "build", "CMakeCache.txt"), "w").close()
        with open(os.path.join(root, "build", "generated.cpp"), "w") as f:
            f.write('#include "gtk/Tray.h"\n')
        result = subprocess.run([sys.executable, SCRIPT, root, table_path],
                                capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_within_the_rules_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual((code, out.strip()), (0, "layer rules hold"))

    def test_each_way_around_the_rules_is_reported(self):
        for what, additions, report in MISTAKES:
            with self.subTest(what):
                files = dict(CLEAN)
                for path, text in additions.items():
                    files[path] = files.get(path, "") + text
                code, out = run_check(files)
                self.assertEqual(code, 1, out)
                self.assertIn(report, out)

    def test_the_trainer_layer_may_not_link_the_web_engine(self):
        for what, extra in [("WebKit", "PkgConfig::WEBKIT"), ("the module", "quibrel_webview")]:
            with self.subTest(what):
                table = json.loads(json.dumps(TABLE))
                table["quibrel_gtk"]["links"].append(extra)
                code, out = run_check(CLEAN, table)
                self.assertEqual(code, 1, out)
                self.assertIn("gtk/ reaches %s" % extra, out)

    def test_a_table_without_webkit_is_refused(self):
        # The rules on WebKit hang on its target's name; a renamed target must not void them.
        table = json.loads(json.dumps(TABLE))
        table["quibrel_webview"]["exports"] = ["PkgConfig::GTK3", "PkgConfig::WEB"]
        code, out = run_check(CLEAN, table)
        self.assertEqual(code, 1, out)
        self.assertIn("no target linking PkgConfig::WEBKIT", out)


if __name__ == "__main__":
    unittest.main()

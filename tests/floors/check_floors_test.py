#!/usr/bin/env python3
"""The rules of scripts/check-floors on small trees made in a temporary folder.

Usage: check_floors_test.py PATH_TO_CHECK_FLOORS
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = None


def run_check(files):
    """Writes {relative path under vistrel/: text} and runs the check; answers (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = Path(root) / "vistrel" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def inc(folder, name="x.h"):
    return f'#include "vistrel/{folder}/{name}"\n'


class FloorRules(unittest.TestCase):
    def test_downward_includes_pass(self):
        code, out = run_check({
            "app/app.cpp": inc("browser") + inc("routes") + inc("base"),
            "launcher/main.cpp": inc("app") + inc("base"),
            "browser/list.cpp": inc("routes") + inc("base") + inc("browser"),
            "routes/routes.cpp": inc("base"),
            "base/context.cpp": inc("base") + '#include "core/tavlo_core.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_upward_includes_fail_and_name_the_file(self):
        cases = [
            ("base/context.cpp", inc("browser"), "vistrel/base/context.cpp"),
            ("base/prefs.h", inc("app"), "vistrel/base/prefs.h"),
            ("base/palette.h", inc("launcher"), "vistrel/base/palette.h"),
            ("routes/offer.cpp", inc("app", "app.h"), "vistrel/routes/offer.cpp"),
            ("dialogs/dialogs.cpp", "  #  include \"vistrel/launcher/modules.h\"\n", "vistrel/dialogs/dialogs.cpp"),
        ]
        for rel, text, named in cases:
            with self.subTest(rel=rel):
                code, out = run_check({rel: text})
                self.assertEqual(code, 1, out)
                self.assertIn(named, out)

    def test_parts_that_include_each_other_fail_naming_both_sides(self):
        code, out = run_check({
            "browser/list.cpp": inc("player_view", "player_view.h"),
            "browser/nav.cpp": inc("player_view", "player_view.h"),
            "player_view/load.cpp": inc("browser", "browser.h"),
            "routes/routes.cpp": inc("base"),
        })
        self.assertEqual(code, 1, out)
        self.assertIn("browser and player_view include each other", out)
        for named in ("vistrel/browser/list.cpp", "vistrel/browser/nav.cpp", "vistrel/player_view/load.cpp"):
            self.assertIn(named, out)
        self.assertNotIn("routes", out)

    def test_a_circle_of_three_parts_fails_naming_each_step(self):
        code, out = run_check({
            "browser/list.cpp": inc("routes"),
            "routes/offer.cpp": inc("screen_modes"),
            "screen_modes/full_screen.cpp": inc("browser"),
        })
        self.assertEqual(code, 1, out)
        self.assertEqual(out.count("circle"), 1, out)
        for named in ("vistrel/browser/list.cpp", "vistrel/routes/offer.cpp", "vistrel/screen_modes/full_screen.cpp"):
            self.assertIn(named, out)

    def test_one_way_between_parts_and_commented_includes_pass(self):
        code, out = run_check({
            "dialogs/info_dialog.cpp": inc("browser") + inc("player_view"),
            "player_view/load.cpp": inc("browser"),
            "browser/list.cpp": "// see vistrel/player_view/player_view.h\n",
        })
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    CHECK = sys.argv.pop(1)
    unittest.main()

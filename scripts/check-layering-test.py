#!/usr/bin/env python3
"""The layering check against a small tree: clean it passes; each include planted against the
layers or the ui/ rooms fails it, naming the file, the line and the edge."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / "check-layering.py"

TREE = {
    "platform/CMakeLists.txt": "vantora_add_library(platform SOURCES clock.cpp)\n",
    "platform/clock.h": "#pragma once\n",
    "platform/clock.cpp": '#include "platform/clock.h"\n',
    "store/CMakeLists.txt": "vantora_add_library(store SOURCES records.cpp DEPS vantora::platform)\n",
    "store/records.h": '#pragma once\n#include "platform/clock.h"\n',
    "store/records.cpp": '#include "store/records.h"\n',
    "ui/CMakeLists.txt": "vantora_add_library(ui SOURCES common/style.cpp tasks/tasks_tab.cpp review/review_tab.cpp\n"
                         "  shell/shell.cpp DEPS vantora::store)\n",
    "ui/common/style.h": "#pragma once\n",
    "ui/common/style.cpp": '#include "ui/common/style.h"\n',
    "ui/tasks/tasks_tab.h": '#pragma once\n#include "ui/common/style.h"\n#include "store/records.h"\n',
    "ui/tasks/tasks_tab.cpp": '#include "ui/tasks/tasks_tab.h"\n',
    "ui/review/review_tab.h": '#pragma once\n#include "ui/common/style.h"\n',
    "ui/review/review_tab.cpp": '#include "ui/review/review_tab.h"\n',
    "ui/shell/shell.h": "#pragma once\n",
    "ui/shell/shell.cpp": '#include "ui/shell/shell.h"\n#include "ui/tasks/tasks_tab.h"\n#include "ui/review/review_tab.h"\n',
}

# (what is planted, file, include appended, what the failure must say)
PLANTED = [
    ("a tab includes another tab", "ui/review/review_tab.cpp", "ui/tasks/tasks_tab.h",
     "ui/review/review_tab.cpp:2: includes ui/tasks/tasks_tab.h: ui/review/ -> ui/tasks/"),
    ("a tab includes the shell", "ui/tasks/tasks_tab.cpp", "ui/shell/shell.h",
     "ui/tasks/tasks_tab.cpp:2: includes ui/shell/shell.h: ui/tasks/ -> ui/shell/"),
    ("common includes a tab", "ui/common/style.cpp", "ui/tasks/tasks_tab.h",
     "ui/common/style.cpp:2: includes ui/tasks/tasks_tab.h: ui/common/ -> ui/tasks/"),
    ("a core folder includes the interface", "store/records.cpp", "ui/common/style.h",
     "store/records.cpp:2: includes ui/common/style.h: store/ -> ui/"),
    ("a lower core folder includes a higher one", "platform/clock.cpp", "store/records.h",
     "platform/clock.cpp:2: includes store/records.h: platform/ -> store/"),
]


def write_tree(root, extra=None):
    for path, text in {**TREE, **(extra or {})}.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(text, encoding="utf-8")


def check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class LayeringCheck(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.tmp.name)
        self.addCleanup(self.tmp.cleanup)

    def test_clean_tree_passes(self):
        write_tree(self.root)
        result = check(self.root)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_include_fails_naming_file_line_and_edge(self):
        for what, path, include, message in PLANTED:
            with self.subTest(what):
                root = self.root / what.replace(" ", "_")
                write_tree(root, {path: TREE[path] + f'#include "{include}"\n'})
                result = check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)

    def test_folder_missing_from_the_table_fails(self):
        write_tree(self.root, {"gadgets/CMakeLists.txt": "vantora_add_library(gadgets SOURCES g.cpp)\n",
                               "gadgets/g.cpp": '#include "platform/clock.h"\n'})
        result = check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("gadgets/ has no row in the allowed-edges table", result.stdout)

    def test_pending_include_passes_until_it_is_gone(self):
        _, path, include, _ = PLANTED[0]
        pending = {"scripts/layering-pending.txt": f"# still to go\n{path} -> {include}\n"}
        write_tree(self.root, {path: TREE[path] + f'#include "{include}"\n', **pending})
        self.assertEqual(check(self.root).returncode, 0)
        (self.root / path).write_text(TREE[path], encoding="utf-8")
        result = check(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{path} -> {include} no longer occurs", result.stdout)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Runs scripts/check-includes.py on small trees made in a scratch folder: a tree that keeps every
rule passes, and each breach fails (exit 1) with a line that names it.

Usage: check-includes-test.py <path of check-includes.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# A tree that keeps every rule: layers, the folders of src/library and src/ui, sorted blocks.
CLEAN = {
    "src/base/Log.h": "#pragma once\n",
    "src/library/Pacer.h": '#pragma once\n\n#include "base/Log.h"\n',
    "src/library/tags/Genre.h": '#pragma once\n\n#include "library/Pacer.h"\n',
    "src/library/database/Rows.h": "#pragma once\n",
    "src/library/database/FileDatabaseCore.h": "#pragma once\n",
    "src/library/database/FileDatabaseScanFailures.h": '#pragma once\n\n#include "library/database/FileDatabaseCore.h"\n',
    "src/library/database/FileDatabaseSelection.h": '#pragma once\n\n#include "library/database/FileDatabaseCore.h"\n',
    "src/library/database/FileDatabase.h": '#pragma once\n\n#include "library/database/FileDatabaseCore.h"\n'
                                           '#include "library/database/FileDatabaseScanFailures.h"\n'
                                           '#include "library/database/FileDatabaseSelection.h"\n\n'
                                           'class FileDatabase : public FileDatabaseCore,\n'
                                           '                     public FileDatabaseScanFailures,  // refused files\n'
                                           '                     public FileDatabaseSelection {};\n',
    "src/library/scan/Scan.cpp": '#include "library/scan/Scan.h"\n\n#include "library/database/Rows.h"\n'
                                 '#include "library/tags/Genre.h"\n',
    "src/library/scan/Scan.h": "#pragma once\n",
    "src/ui/common/Style.h": "#pragma once\n",
    "src/ui/shell/Main.cpp": '#include "ui/shell/Main.h"\n\n#include "ui/common/Style.h"\n',
    "src/ui/shell/Main.h": "#pragma once\n",
}


def run(tree):
    with tempfile.TemporaryDirectory(prefix="check-includes-") as top:
        for relative, text in tree.items():
            path = os.path.join(top, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, SCRIPT, top], capture_output=True, text=True, check=False)
        return done.returncode, done.stdout + done.stderr


class CheckIncludesTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, output = run(CLEAN)
        self.assertEqual(0, code, output)
        self.assertEqual("", output)

    def test_each_breach_fails_and_is_named(self):
        cases = [
            ("a folder of src/library missing from its table, including from above it",
             {"src/library/extra/Extra.cpp": '#include "library/scan/Scan.h"\n'},
             "src/library/extra: the folder is not in the include order of src/library"),
            ("a folder of src/library missing from its table, including nothing",
             {"src/library/extra/Extra.h": "#pragma once\n"},
             "src/library/extra: the folder is not in the include order of src/library"),
            ("a folder of src/ui missing from its table, its sources one folder down",
             {"src/ui/panels/deep/Panel.h": "#pragma once\n"},
             "src/ui/panels: the folder is not in the include order of src/ui"),
            ("a folder of src/ that is no layer, including from the top layer",
             {"src/extra/Extra.cpp": '#include "ui/shell/Main.h"\n'},
             "src/extra: the folder is not a layer"),
            ("a folder of src/ that is no layer, its sources one folder down",
             {"src/extra/deep/Extra.h": "#pragma once\n"},
             "src/extra: the folder is not a layer"),
            ("a folder of src/library including one above it",
             {"src/library/tags/Genre.h": '#pragma once\n\n#include "library/scan/Scan.h"\n'},
             "library/tags includes library/scan/Scan.h, which is not below it"),
            ("two folders of one rank of src/library including each other",
             {"src/library/tags/Genre.h": '#pragma once\n\n#include "library/database/Rows.h"\n'},
             "library/tags includes library/database/Rows.h, which is not below it"),
            ("a concern of the library database including a sibling it does not use",
             {"src/library/database/FileDatabaseScanFailures.h":
                  '#pragma once\n\n#include "library/database/FileDatabaseCore.h"\n'
                  '#include "library/database/FileDatabaseSelection.h"\n'},
             "the concern FileDatabaseScanFailures includes library/database/FileDatabaseSelection.h, a concern it does"),
            ("a concern's source including the database that holds every concern",
             {"src/library/database/FileDatabaseRows.cpp":
                  '#include "library/database/FileDatabase.h"\n'},
             "the concern FileDatabaseCore includes library/database/FileDatabase.h"),
            ("a concern of the library database without its row in the table",
             {"src/library/database/FileDatabaseExtra.h":
                  '#pragma once\n\n#include "library/database/FileDatabaseSelection.h"\n',
              "src/library/database/FileDatabase.h":
                  '#pragma once\n\n#include "library/database/FileDatabaseCore.h"\n'
                  '#include "library/database/FileDatabaseExtra.h"\n\n'
                  'class FileDatabase : public FileDatabaseCore, public FileDatabaseExtra {};\n'},
             "FileDatabase.h: the concern FileDatabaseExtra has no row in CONCERN_USES"),
            ("a library database whose concerns cannot be found",
             {"src/library/database/FileDatabase.h": '#pragma once\n\nstruct FileDatabase;\n'},
             "FileDatabase.h: the class FileDatabase and its base classes, the concerns, are not found"),
            ("a layer including the layer above it",
             {"src/base/Log.h": '#pragma once\n\n#include "library/Pacer.h"\n'},
             "base includes library/Pacer.h from the layer above (library)"),
            ("an unsorted block",
             {"src/library/scan/Scan.cpp": '#include "library/scan/Scan.h"\n\n#include "library/tags/Genre.h"\n'
                                           '#include "library/database/Rows.h"\n'},
             "library/database/Rows.h sorts before library/tags/Genre.h in its block"),
            ("a file's own header not first",
             {"src/library/scan/Scan.cpp": '#include "library/database/Rows.h"\n\n#include "library/scan/Scan.h"\n'},
             "the file's own header library/scan/Scan.h is not its first include"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                tree = dict(CLEAN)
                tree.update(changes)
                code, output = run(tree)
                self.assertEqual(1, code, output)
                self.assertIn(expected, output)

    def test_a_folder_without_sources_is_no_breach(self):
        tree = dict(CLEAN)
        tree["src/ui/resources/logo.svg"] = "<svg/>\n"
        code, output = run(tree)
        self.assertEqual(0, code, output)


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main()

#!/usr/bin/env python3
"""The generator of a model's literal constants expands slot runs, and refuses
a table whose counts do not match or that gives one slot two values.

Usage: constants_test.py <path of constants.py>
"""

import importlib.util
import os
import re
import sys
import tempfile
import unittest


def load_generator(path):
    spec = importlib.util.spec_from_file_location("constants", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Constants(unittest.TestCase):
    def generate(self, text):
        """The {slot: value} stores of each table, or None when refused."""
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "constants.def")
            output = os.path.join(folder, "constants.cpp")
            with open(table, "w", encoding="utf-8") as f:
                f.write(text)
            if GENERATOR.main(["--table", table, "--model-header", "m.h", "--output", output]) != 0:
                return None
            with open(output, encoding="utf-8") as f:
                source = f.read()
        self.assertIn('#include "m.h"', source)
        tables = {}
        for name, body in re.findall(r"const ConstantStore (\w+)\[\w+\] = \{(.*?)\n\};", source, re.S):
            tables[name] = [(int(s), float(v)) for s, v in re.findall(r"\{(\d+), ([^}]+)\}", body)]
        return tables

    def test_runs_are_expanded_in_order(self):
        tables = self.generate("# comment\n@table a A_COUNT 5\n2 | 4 | 1, 3-5\n-1e-3 | 1 | 0\n"
                               "@table b B_COUNT 1\n0.5 | 1 | 9\n")
        self.assertEqual(tables["a"], [(1, 2.0), (3, 2.0), (4, 2.0), (5, 2.0), (0, -0.001)])
        # A slot stored again with the same value, in another table, is allowed.
        self.assertEqual(self.generate("@table a A 1\n2 | 1 | 7\n@table b B 1\n2.0 | 1 | 7\n")["b"], [(7, 2.0)])

    def test_slots_are_compared_within_a_group(self):
        # Tables of one group may not give a slot two values; other groups
        # (another array, or values written at another time) may.
        self.assertIsNone(self.generate("@table a A 1 g\n2 | 1 | 7\n@table b B 1 g\n3 | 1 | 7\n"))
        self.assertIsNone(self.generate("@table a A 1\n2 | 1 | 7\n@table b B 1\n3 | 1 | 7\n"))
        tables = self.generate("@table a A 1\n2 | 1 | 7\n@table b B 1 other\n3 | 1 | 7\n")
        self.assertEqual(tables["b"], [(7, 3.0)])
        self.assertIsNone(self.generate("@table a A 1 not-a-name\n2 | 1 | 7\n"))

    def test_tables_that_disagree_with_their_counts_are_refused(self):
        for text in ("@table a A 5\n2 | 3 | 1, 3-5\n",          # a line's count
                     "@table a A 3\n2 | 4 | 1, 3-5\n",          # the table's count
                     "@table a A 1\n2 | 1 | 5-4\n",             # an empty run
                     "@table a A 2\n2 | 1 | 1\n3 | 1 | 1\n",    # one slot, two values
                     "@table a A 1\nx | 1 | 1\n",               # not a number
                     "2 | 1 | 1\n"):                            # no table
            self.assertIsNone(self.generate(text), text)


if __name__ == "__main__":
    GENERATOR = load_generator(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)

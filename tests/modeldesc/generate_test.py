#!/usr/bin/env python3
"""The generator states for each variable the causality and variability that
match what the unit lets a host write for the variable's value-reference kind,
and refuses table rows that would describe a parameter dishonestly.

Usage: generate_test.py <path of generate.py>
"""

import importlib.util
import os
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

GUID = "{01234567-89ab-cdef-0123-456789abcdef}"
HEAD = """@modelName M
@modelIdentifier M
@numberOfEventIndicators 0
@startTime 0
@stopTime 1
@tolerance 1e-6
"""


def load_generator(path):
    spec = importlib.util.spec_from_file_location("generate", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Generator(unittest.TestCase):
    def describe(self, rows, extra=(), header_text=None, dependencies=None):
        with tempfile.TemporaryDirectory() as folder:
            table = os.path.join(folder, "variables.def")
            source = os.path.join(folder, "unit.cpp")
            output = os.path.join(folder, "modelDescription.xml")
            with open(table, "w", encoding="utf-8") as f:
                f.write(HEAD + "\n".join(rows) + "\n")
            with open(source, "w", encoding="utf-8") as f:
                f.write('const char *guid = "%s";\n' % GUID)
            args = ["--table", table, "--guid-source", source, "--output", output] + list(extra)
            if header_text is not None:
                header = os.path.join(folder, "value_reference.h")
                with open(header, "w", encoding="utf-8") as f:
                    f.write(header_text)
                args += ["--reference-header", header]
            if dependencies is not None:
                table = os.path.join(folder, "dependencies.def")
                with open(table, "w", encoding="utf-8") as f:
                    f.write("# derivative | states | inputs\n" + "\n".join(dependencies) + "\n")
                args += ["--dependencies", table]
            code = GENERATOR.main(args)
            if code != 0:
                return None
            root = ET.parse(output).getroot()
            self.root = root
            self.derivatives = root.find("ModelStructure/Derivatives")
            self.interfaces = {e.tag: e.attrib for e in root if e.tag in ("ModelExchange", "CoSimulation")}
            return {v.get("name"): v for v in root.iter("ScalarVariable")}

    def test_every_kind_gets_the_variability_its_write_access_allows(self):
        found = self.describe([
            "parameter | 0 | p | Real | exact | 1.5 | |",
            "parameter | 1 | flag | Boolean | exact | true | |",
            "fixedParameter | 2 | q | Real | calculated | | |",
            "initialParameter | 3 | s | Real | exact | 2.5 | |",
            "state | 0 | x | Real | exact | 0 | |",
            "derivative | 0 | der(x) | Real | | | |",
            "output | 0 | y | Real | | | |",
            "output | 1 | on | Boolean | | | |",
            "input | 0 | u | Real | | | |",
            "auxiliary | 0 | w | Real | | | |",
        ])
        self.assertIsNotNone(found)
        expected = {
            # name: (kind code, causality, variability)
            "p": (1, "parameter", "tunable"),
            "flag": (1, "parameter", "tunable"),
            "q": (14, "calculatedParameter", "fixed"),
            # Read only while the model initialises: an ordinary parameter
            # reference, settable up to the end of initialisation.
            "s": (1, "parameter", "fixed"),
            "x": (2, "local", "continuous"),
            "der(x)": (3, "local", "continuous"),
            "y": (4, "output", "continuous"),
            "on": (4, "output", "discrete"),
            "u": (5, "input", "continuous"),
            "w": (6, "local", "continuous"),
        }
        for name, (kind, causality, variability) in expected.items():
            v = found[name]
            self.assertEqual((int(v.get("valueReference")) >> 24) & 0xF, kind, name)
            self.assertEqual(v.get("causality"), causality, name)
            self.assertEqual(v.get("variability"), variability, name)
        # A parameter the host may never set offers no start value.
        self.assertIsNone(found["q"].find("Real").get("start"))
        self.assertEqual(found["q"].get("initial"), "calculated")
        self.assertEqual(found["s"].find("Real").get("start"), "2.5")

    def test_co_simulation_declares_input_interpolation_and_output_derivatives(self):
        self.assertIsNotNone(self.describe(["input | 0 | u | Real | exact | 1 | |", "output | 0 | y | Real | | | |"]))
        cosim = self.interfaces["CoSimulation"]
        # Order-1 input derivatives move the inputs inside a step; order-1
        # output derivatives are answered, higher orders are not.
        self.assertEqual(cosim.get("canInterpolateInputs"), "true")
        self.assertEqual(cosim.get("maxOutputDerivativeOrder"), "1")
        # Model Exchange has neither attribute.
        me = self.interfaces["ModelExchange"]
        self.assertIsNone(me.get("canInterpolateInputs"))
        self.assertIsNone(me.get("maxOutputDerivativeOrder"))

    def test_a_fixed_parameter_with_a_start_value_is_refused(self):
        self.assertIsNone(self.describe(["fixedParameter | 0 | q | Real | exact | 1.0 | |"]))
        self.assertIsNone(self.describe(["fixedParameter | 0 | q | Real | | | |"]))

    def test_an_array_is_named_by_its_elements_only(self):
        elements = ["parameter | %d | t.table[%d,%d] | Real | exact | 0 | |" % (2 * i + j, i + 1, j + 1)
                    for i in range(3) for j in range(2)]
        names = self.describe(elements)
        self.assertEqual(sorted(names), ["t.table[%d,%d]" % (i, j) for i in (1, 2, 3) for j in (1, 2)])
        # The array's first element under the array's name beside the others.
        self.assertIsNone(self.describe(["parameter | 0 | t.table | Real | exact | 0 | |"] + elements[1:]))
        # A name that only begins like the array stays.
        self.assertIsNotNone(self.describe(["parameter | 0 | t.tableID | Real | exact | 0 | |"] + elements[1:]))

    def reference_header(self):
        with open(GENERATOR.DEFAULT_REFERENCE_HEADER, encoding="utf-8") as f:
            return f.read()

    def test_references_follow_the_runtime_header(self):
        rows = ["state | 5 | x | Real | exact | 0 | |", "derivative | 5 | der(x) | Real | | | |",
                "auxiliary | 7 | w | Real | | | |"]
        found = self.describe(rows)
        self.assertEqual(int(found["x"].get("valueReference")), 0x02000005)
        self.assertEqual(int(found["der(x)"].get("valueReference")), 0x23000005)
        self.assertEqual(int(found["w"].get("valueReference")), 0x36000007)
        # Other positions and codes in the header give other references: the
        # generator keeps no copy of the encoding.
        text = self.reference_header()
        changed = text.replace("REFERENCE_KIND_SHIFT = 24", "REFERENCE_KIND_SHIFT = 20")
        changed = changed.replace("KIND_AUXILIARY = 6,", "KIND_AUXILIARY = 7,")
        self.assertNotEqual(changed, text)
        found = self.describe(rows, header_text=changed)
        self.assertEqual(int(found["x"].get("valueReference")), 0x00200005)
        self.assertEqual(int(found["w"].get("valueReference")), 0x30700007)

    def test_a_header_without_the_whole_encoding_is_refused(self):
        text = self.reference_header()
        rows = ["state | 0 | x | Real | exact | 0 | |"]
        self.assertIsNone(self.describe(rows, header_text=text.replace("// BEGIN value-reference encoding", "")))
        self.assertIsNone(self.describe(rows, header_text=text.replace("LEVEL_DERIVATIVE = 2,", "")))

    def test_the_header_of_references_names_each_variable(self):
        with tempfile.TemporaryDirectory() as folder:
            header = os.path.join(folder, "m_variables.h")
            found = self.describe(["state | 1 | a.b | Real | exact | 0 | |", "derivative | 1 | der(a.b) | Real | | | |"],
                                  extra=["--header", header, "--namespace", "m"])
            self.assertIsNotNone(found)
            with open(header, encoding="utf-8") as f:
                text = f.read()
        self.assertIn("namespace m {", text)
        self.assertIn("constexpr uint32_t a_b = 0x02000001u;", text)
        self.assertIn("constexpr uint32_t der_a_b = 0x23000001u;", text)
        self.assertIn('{"der(a.b)", der_a_b, KIND_DERIVATIVE, 1, LEVEL_DERIVATIVE},', text)
        # Two names that would become one C++ name are refused.
        with tempfile.TemporaryDirectory() as folder:
            header = os.path.join(folder, "m_variables.h")
            self.assertIsNone(self.describe(["parameter | 0 | a.b | Real | exact | 1 | |",
                                             "parameter | 1 | a_b | Real | exact | 1 | |"],
                                            extra=["--header", header]))

    def test_the_start_source_holds_each_arrays_starts_by_slot(self):
        rows = ["state | 0 | x0 | Real | calculated | | |", "state | 2 | x2 | Real | exact | 283.15 | |",
                "parameter | 0 | p | Boolean | exact | true | |", "parameter | 1 | n | Integer | exact | -21600 | |",
                "parameter | 3 | q | Real | exact | 1e-300 | |", "input | 0 | u | Real | exact | 273.15 | |"]
        with tempfile.TemporaryDirectory() as folder:
            header = os.path.join(folder, "m_variables.h")
            starts = os.path.join(folder, "m_starts.cpp")
            self.assertIsNotNone(self.describe(rows + ["@parameters 5"],
                                               extra=["--header", header, "--namespace", "m", "--starts", starts]))
            with open(header, encoding="utf-8") as f:
                declared = f.read()
            with open(starts, encoding="utf-8") as f:
                defined = f.read()
        # Lengths: highest index plus one, or the directive where it gives more.
        self.assertIn("constexpr int32_t kStateCount = 3;", declared)
        self.assertIn("constexpr int32_t kParameterCount = 5;", declared)
        self.assertIn("constexpr int32_t kInputCount = 1;", declared)
        self.assertIn('#include "m_variables.h"', defined)
        values = [line.split(",")[0].strip() for line in defined.splitlines() if line.strip().endswith("]")]
        # States (a calculated one and a gap hold 0), parameters, inputs.
        self.assertEqual(values, ["0.0", "0.0", "283.15", "1.0", "-21600.0", "0.0", "1e-300", "0.0", "273.15"])
        # The variables that are not Real, by type, for the unit's type checks.
        self.assertIn("const uint32_t kIntegerReferences[] = {0x01000001u, 0};", defined)
        self.assertIn("const uint32_t kBooleanReferences[] = {0x01000000u, 0};", defined)
        self.assertIn("extern const uint32_t kIntegerReferences[];", declared)
        self.assertIn("extern const uint32_t kBooleanReferences[];", declared)
        for bad in (["@parameters 1"], ["parameter | 4 | r | Real | exact | nan | |"],
                    ["parameter | 4 | r | Boolean | exact | 1 | |"]):
            with tempfile.TemporaryDirectory() as folder:
                self.assertIsNone(self.describe(rows + bad, extra=["--header", os.path.join(folder, "h.h"),
                                                                   "--starts", os.path.join(folder, "s.cpp")]),
                                  bad)

    DEPENDENCY_ROWS = ["state | 0 | a | Real | exact | 0 | |", "derivative | 0 | der(a) | Real | | | |",
                       "input | 0 | u | Real | | 1 | |", "state | 1 | b | Real | exact | 0 | |",
                       "derivative | 1 | der(b) | Real | | | |", "input | 1 | w | Real | | 1 | |",
                       "state | 2 | c | Real | exact | 0 | |", "derivative | 2 | der(c) | Real | | | |",
                       "parameter | 0 | p | Real | exact | 1 | |"]

    def test_derivatives_publish_the_states_and_inputs_they_depend_on(self):
        # Document positions: a 1, der(a) 2, u 3, b 4, der(b) 5, w 6, c 7.
        found = self.describe(self.DEPENDENCY_ROWS, dependencies=["2 | 0-1 2 | w u", "0 | |", "1 | 1 |"])
        self.assertIsNotNone(found)
        published = [(u.get("index"), u.get("dependencies")) for u in self.derivatives.iter("Unknown")]
        # In state order, each list ascending; an empty list says "none",
        # which a host must not confuse with no attribute at all.
        self.assertEqual(published, [("2", ""), ("5", "4"), ("8", "1 3 4 6 7")])
        # Without the table no derivative claims any dependencies.
        self.describe(self.DEPENDENCY_ROWS)
        self.assertTrue(all(u.get("dependencies") is None for u in self.derivatives.iter("Unknown")))

    def test_dependency_tables_that_do_not_fit_the_variables_are_refused(self):
        complete = ["0 | |", "1 | |"]
        for bad in (["2 | 3 |"],             # no state 3
                    ["2 | 1-0 |"],           # empty range
                    ["2 | x |"],             # not an index
                    ["2 | | p"],             # a parameter is no input
                    ["2 | | v"],             # no such input
                    ["3 | |"],               # no derivative 3
                    ["2 | |", "2 | |"],      # listed twice
                    ["2 | 0"],               # fields missing
                    []):                     # derivative 2 forgotten
            self.assertIsNone(self.describe(self.DEPENDENCY_ROWS, dependencies=complete + bad), bad)


    def test_units_are_defined_before_the_variables_that_use_them(self):
        found = self.describe(["input | 0 | T | Real | | 273.15 | K degC | outdoor temperature",
                               "output | 0 | P | Real | | | W |",
                               "output | 1 | dT | Real | | | K relative |",
                               "auxiliary | 0 | V | Real | | | m3/s |",
                               "auxiliary | 1 | ratio | Real | | | |",
                               "parameter | 0 | n | Integer | exact | 3 | |"])
        self.assertIsNotNone(found)
        order = [e.tag for e in self.root]
        # Where the model description's schema puts it: after the interface
        # types, before the default experiment and the variables.
        self.assertEqual(order, ["ModelExchange", "CoSimulation", "UnitDefinitions", "DefaultExperiment",
                                 "ModelVariables", "ModelStructure"])
        units = {u.get("name"): u for u in self.root.find("UnitDefinitions")}
        # Only the units in use, each once.
        self.assertEqual(sorted(units), ["K", "W", "m3/s"])
        self.assertEqual(units["W"].find("BaseUnit").attrib, {"kg": "1", "m": "2", "s": "-3"})
        self.assertEqual([d.attrib for d in units["K"].findall("DisplayUnit")],
                         [{"name": "degC", "offset": "-273.15"}])
        # An absolute temperature cannot be negative, a difference can.
        self.assertEqual(found["T"].find("Real").attrib,
                         {"unit": "K", "displayUnit": "degC", "min": "0", "start": "273.15"})
        self.assertEqual(found["T"].get("description"), "outdoor temperature")
        self.assertEqual(found["P"].find("Real").attrib, {"unit": "W"})
        # A difference: no offset applies when a host converts it.
        self.assertEqual(found["dT"].find("Real").attrib, {"unit": "K", "relativeQuantity": "true"})
        self.assertEqual(found["ratio"].find("Real").attrib, {})
        self.assertEqual(found["n"].find("Integer").attrib, {"start": "3"})
        # Without any unit the element is left out, not written empty.
        self.assertIsNotNone(self.describe(["output | 0 | y | Real | | | |"]))
        self.assertIsNone(self.root.find("UnitDefinitions"))

    def test_unit_fields_that_do_not_fit_are_refused(self):
        for row in ("output | 0 | y | Real | | | kelvin |",            # no such unit
                    "output | 0 | y | Real | | | W degC |",             # another unit's display unit
                    "output | 0 | y | Real | | | K degC degC |",        # two display units
                    "output | 0 | y | Real | | | K degC relative |",    # an offset on a difference
                    "output | 0 | y | Boolean | | | K |",               # units are for Real only
                    "parameter | 0 | n | Integer | exact | 1 | s |",
                    "parameter | 0 | T | Real | exact | -1 | K degC |",  # below absolute zero
                    "output | 0 | y | Real | | | K"):                   # a field missing
            self.assertIsNone(self.describe([row]), row)

    # The SI base exponents of the symbols that unit names are made of.
    SYMBOLS = {"kg": {"kg": 1}, "m": {"m": 1}, "s": {"s": 1}, "K": {"K": 1}, "rad": {"rad": 1},
               "N": {"kg": 1, "m": 1, "s": -2}, "Pa": {"kg": 1, "m": -1, "s": -2},
               "J": {"kg": 1, "m": 2, "s": -2}, "W": {"kg": 1, "m": 2, "s": -3}, "1": {}}

    def exponents_of_name(self, name):
        """Base exponents read from a unit name such as J/(kg.K) or m3/s."""
        tokens = re.findall(r"[A-Za-z]+\d*|1|[./()]", name)
        self.assertEqual("".join(tokens), name)
        at = 0

        def term():
            nonlocal at
            token = tokens[at]
            at += 1
            if token == "(":
                result = product()
                self.assertEqual(tokens[at], ")")
                at += 1
                return result
            symbol, power = re.fullmatch(r"([A-Za-z]+|1)(\d*)", token).groups()
            return {b: e * int(power or 1) for b, e in self.SYMBOLS[symbol].items()}

        def product():
            nonlocal at
            result = dict(term())
            while at < len(tokens) and tokens[at] in "./":
                sign = 1 if tokens[at] == "." else -1
                at += 1
                for b, e in term().items():
                    result[b] = result.get(b, 0) + sign * e
            return {b: e for b, e in result.items() if e}

        result = product()
        self.assertEqual(at, len(tokens), name)
        return result

    def test_each_unit_has_the_base_exponents_its_name_says(self):
        for name, (exponents, displays) in GENERATOR.UNITS.items():
            self.assertEqual(exponents, self.exponents_of_name(name), name)
            self.assertTrue(set(exponents) <= set(GENERATOR.BASE_UNITS), name)
            for display, (factor, offset) in displays.items():
                self.assertNotEqual(factor, 0, display)
        # The display units a user reads most, by value.
        shown = {(u, d): f * 1 + o for u, (_, ds) in GENERATOR.UNITS.items() for d, (f, o) in ds.items()}
        self.assertAlmostEqual(shown[("K", "degC")] + 273.15, 1.0)
        self.assertAlmostEqual(shown[("W", "kW")], 1e-3)
        self.assertAlmostEqual(shown[("J", "kWh")] * 3.6e6, 1.0)
        self.assertAlmostEqual(shown[("m3/s", "l/min")], 60000.0)
        self.assertAlmostEqual(shown[("Pa", "bar")], 1e-5)


if __name__ == "__main__":
    GENERATOR = load_generator(sys.argv[1])
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""The model descriptions the build generates, as an FMI 2.0 host reads them:
elements in the order the schema requires, attributes spelled as the schema
spells them, every unit a variable names defined with its display units, and
the variables a user reads first carrying their unit and a description.

Usage: described_units_test.py <Vantrel modelDescription.xml> <Korbisan2 modelDescription.xml>
"""

import sys
import unittest
import xml.etree.ElementTree as ET

# The children of fmiModelDescription in the order the schema gives them;
# each may appear at most once.
ROOT_ORDER = ("ModelExchange", "CoSimulation", "UnitDefinitions", "TypeDefinitions", "LogCategories",
              "DefaultExperiment", "VendorAnnotations", "ModelVariables", "ModelStructure")
REQUIRED = ("ModelVariables", "ModelStructure")
# The attributes the schema allows, by element: a misspelt one is ignored by
# a lenient host and refused by a validating one.
ATTRIBUTES = {
    "ScalarVariable": {"name", "valueReference", "description", "causality", "variability", "initial",
                       "canHandleMultipleSetPerTimeInstant"},
    "Real": {"declaredType", "quantity", "unit", "displayUnit", "relativeQuantity", "min", "max", "nominal",
             "unbounded", "start", "derivative", "reinit"},
    "Integer": {"declaredType", "quantity", "min", "max", "start"},
    "Boolean": {"declaredType", "start"},
    "Unit": {"name"},
    "BaseUnit": {"kg", "m", "s", "A", "K", "mol", "cd", "rad", "factor", "offset"},
    "DisplayUnit": {"name", "factor", "offset"},
}

# name: (unit, displayUnit, relativeQuantity) of the variables a user reads
# first, as the documentation lists them.
EXPECTED = {
    "Vantrel": {
        "dTCapacitorAmbient": ("K", None, "true"),
        "dTCapacitorPipe": ("K", None, "true"),
        "dTPipe": ("K", None, "true"),
        "pipe.T": ("K", "degC", None),
        "heatCapacitor.T": ("K", "degC", None),
        "speed.phi": ("rad", None, None),
        "der(speed.phi)": ("rad/s", None, None),
        "TAmb": ("K", "degC", None),
        "pipe.V_flow": ("m3/s", None, None),
        "idealPump.dp": ("Pa", None, None),
        "thermalConductor.Q_flow": ("W", None, None),
        "heatCapacitor.C": ("J/K", None, None),
        "medium.cp": ("J/(kg.K)", None, None),
        "valve.LinearCharacteristic": (None, None, None),
    },
    "Korbisan2": {
        "TDryBul": ("K", "degC", None),
        "Pel": ("W", None, None),
        "vol.dynBal.medium.T": ("K", "degC", None),
        "heaCap.T": ("K", "degC", None),
        "vol.dynBal.m": ("kg", None, None),
        "X[7]": ("J", None, None),
        "der(X[7])": ("W", None, None),
        "X[17]": ("W", None, None),
        "heatPumpSystem.heatPump.senT_b1.T": ("K", "degC", None),
        "heatPumpSystem.hPSystemController.hPControls.heatCurve.TSet": ("K", "degC", None),
        "W[786]": ("W", None, None),
        "rad.QCon_flow": ("W", None, None),
        "heatPumpSystem.pumSin.VMachine_flow": ("m3/s", None, None),
        "rad.port_a.m_flow": ("kg/s", None, None),
        "sou.p": ("Pa", None, None),
        "heatPumpSystem.hPSystemController.hPControls.ConvTSetToNSet.onOffController.bandwidth": ("K", None, "true"),
        "heatPumpSystem.pumSin.filter.x[1]": (None, None, None),
        "heatPumpSystem.hPSystemController.calcCOP.movAve.y": (None, None, None),
    },
}


class Described(unittest.TestCase):
    def check_structure(self, model, root):
        order = [e.tag for e in root]
        for tag in set(order):
            self.assertIn(tag, ROOT_ORDER, "%s: unknown element %s" % (model, tag))
            self.assertEqual(order.count(tag), 1, "%s: %s more than once" % (model, tag))
        self.assertEqual(order, sorted(order, key=ROOT_ORDER.index), model)
        for tag in REQUIRED + ("UnitDefinitions",):
            self.assertIn(tag, order, model)
        for element in root.iter():
            allowed = ATTRIBUTES.get(element.tag)
            if allowed is not None:
                self.assertLessEqual(set(element.attrib), allowed, "%s: %s" % (model, element.tag))

    def defined_units(self, model, root):
        """{unit: {display unit}} of UnitDefinitions, each name once."""
        units = {}
        for unit in root.find("UnitDefinitions"):
            self.assertEqual(unit.tag, "Unit", model)
            name = unit.get("name")
            self.assertTrue(name, model)
            self.assertNotIn(name, units, "%s: unit %s defined twice" % (model, name))
            self.assertLessEqual(len(unit.findall("BaseUnit")), 1, name)
            for base in unit.findall("BaseUnit"):
                for key, value in base.attrib.items():
                    float(value) if key in ("factor", "offset") else int(value)
            displays = [d.get("name") for d in unit.findall("DisplayUnit")]
            self.assertEqual(len(displays), len(set(displays)), name)
            for display in unit.findall("DisplayUnit"):
                self.assertNotEqual(float(display.get("factor", "1")), 0.0, name)
                float(display.get("offset", "0"))
            units[name] = set(displays)
        return units

    def check_model(self, model, path):
        root = ET.parse(path).getroot()
        self.check_structure(model, root)
        units = self.defined_units(model, root)
        used = set()
        variables = {}
        for v in root.find("ModelVariables"):
            typed = [t for t in v if t.tag in ("Real", "Integer", "Boolean", "String", "Enumeration")]
            self.assertEqual(len(typed), 1, v.get("name"))
            element = typed[0]
            variables[v.get("name")] = (v, element)
            unit, display = element.get("unit"), element.get("displayUnit")
            if display is not None:
                self.assertIsNotNone(unit, "%s: %s has a display unit but no unit" % (model, v.get("name")))
            if unit is None:
                continue
            self.assertIn(unit, units, "%s: %s names the undefined unit %s" % (model, v.get("name"), unit))
            used.add(unit)
            if display is not None:
                self.assertIn(display, units[unit], "%s: %s is no display unit of %s" % (model, display, unit))
            self.assertIn(element.get("relativeQuantity", "false"), ("true", "false"))
            if unit == "K":
                # An absolute temperature cannot be negative, and a host may
                # refuse a value below 0 (a weather file in degC) before the
                # run; a difference may be negative.
                absolute = element.get("relativeQuantity") != "true"
                self.assertEqual(element.get("min"), "0" if absolute else None, "%s: %s" % (model, v.get("name")))
                if element.get("start") is not None:
                    self.assertGreaterEqual(float(element.get("start")), 0.0, v.get("name"))
        # Every unit defined is one a variable uses.
        self.assertEqual(used, set(units), model)
        for name, (unit, display, relative) in EXPECTED[model].items():
            self.assertIn(name, variables, "%s: no variable %s" % (model, name))
            variable, element = variables[name]
            self.assertEqual((element.get("unit"), element.get("displayUnit"), element.get("relativeQuantity")),
                             (unit, display, relative), "%s: %s" % (model, name))
            self.assertTrue(variable.get("description"), "%s: %s has no description" % (model, name))
        return root, variables

    def test_vantrel(self):
        _, variables = self.check_model("Vantrel", PATHS[0])
        outputs = [name for name, (v, _) in variables.items() if v.get("causality") == "output"]
        self.assertEqual(len(outputs), 3)
        for name in outputs:
            self.assertEqual(variables[name][1].get("unit"), "K", name)

    def test_korbisan2(self):
        root, variables = self.check_model("Korbisan2", PATHS[1])
        ordered = list(root.find("ModelVariables"))
        # The states are the variables their derivatives refer to (1-based).
        states = [ordered[int(e.get("derivative")) - 1] for _, e in variables.values()
                  if e.get("derivative") is not None]
        self.assertEqual(len(states), 30)
        self.assertEqual(variables["TDryBul"][1].get("min"), "0")
        for state in states:
            self.assertTrue(state.get("description"), state.get("name"))
            self.assertEqual(state.get("causality"), "local")
        for name, (v, element) in variables.items():
            if element.get("derivative") is not None:
                self.assertTrue(v.get("description"), name)


if __name__ == "__main__":
    PATHS = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)

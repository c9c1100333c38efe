#!/usr/bin/env python3
"""Generates the FMI 2.0 modelDescription.xml of a model unit from its
variable table (models/<model>/variables.def).

The table holds one variable per line, fields separated by '|':
    kind | index | name | type | initial | start | unit | description
and directives '@key value' for the model's attributes. The unit field of a
Real is empty (no unit) or a unit of the table UNITS below, optionally
followed by one of that unit's display units and by the word 'relative' for
a difference (a temperature difference is in K, but no offset applies to
it). The GUID is read from the unit's source file (the one text both the
unit and the description use).

Value references follow the runtime's encoding, read from the marked block of
include/vex/value_reference.h (bit positions, kind codes, levels), so that the
description and the unit decode them alike.

With --header the generator also writes a C++ header of the references by
variable name, for code that refers to the unit's variables, and with --starts
a C++ source of the unit's start arrays (state starts, parameter defaults,
input starts) that modelDeclare copies from, so that the description and the
unit take their start values from the same line of the table. With
--dependencies it publishes which states and inputs each derivative depends
on (the dependencies of ModelStructure/Derivatives) from a table of lines
    derivative index | state indices ("a-b" for a range) | input names
with one line per derivative; without it a host must take every derivative to
depend on every state and input. The header
declares the arrays; their lengths are the highest index of each kind plus
one unless a directive '@states N', '@parameters N' or '@inputs N' gives more.

Usage: generate.py --table variables.def --guid-source file.cpp... --output modelDescription.xml
                   [--reference-header value_reference.h] [--header variables.h --namespace name]
                   [--starts starts.cpp] [--dependencies dependencies.def]
"""

import argparse
import math
import os
import re
import sys
from xml.sax.saxutils import quoteattr

# kind name -> (kind constant, level constant, causality); the constants are
# names of the runtime's value-reference header.
KINDS = {
    "parameter": ("KIND_PARAMETER", "LEVEL_PARAMETER", "parameter"),
    "state": ("KIND_STATE", "LEVEL_STATE", "local"),
    "derivative": ("KIND_DERIVATIVE", "LEVEL_DERIVATIVE", "local"),
    "output": ("KIND_OUTPUT", "LEVEL_OUTPUT", "output"),
    "input": ("KIND_INPUT", "LEVEL_INPUT", "input"),
    "auxiliary": ("KIND_AUXILIARY", "LEVEL_AUXILIARY", "local"),
    "fixedParameter": ("KIND_FIXED_PARAMETER", "LEVEL_PARAMETER", "calculatedParameter"),
    # A parameter the model reads only while it initialises: an ordinary
    # parameter reference (DP), settable up to the end of initialisation and
    # refused after it, since a later value would have no effect.
    "initialParameter": ("KIND_PARAMETER", "LEVEL_PARAMETER", "parameter"),
}

# Table kinds whose write access is narrower than their reference kind's; the
# unit finds them in the list of initial-parameter references (generated
# below) and applies the same rule.
KIND_ACCESS = {"initialParameter": "initialization"}

# When the unit's Real, Integer and Boolean setters accept a value of each
# kind (the unit decides by the kind alone):
#   "always"          in every state,
#   "instantiated"    only before initialisation,
#   "initialization"  before and during initialisation,
#   "never"           in no state.
WRITE_ACCESS = {
    "KIND_PARAMETER": "always",
    "KIND_STATE": "always",
    "KIND_DERIVATIVE": "instantiated",
    "KIND_OUTPUT": "instantiated",
    "KIND_INPUT": "always",
    "KIND_AUXILIARY": "initialization",
    "KIND_FIXED_INPUT": "never",
    "KIND_EXTRA_REAL_A": "always",
    "KIND_EXTRA_REAL_B": "always",
    "KIND_FIXED_PARAMETER": "never",
}

DEFAULT_REFERENCE_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "vex",
                                        "value_reference.h")
BLOCK_BEGIN = "// BEGIN value-reference encoding"
BLOCK_END = "// END value-reference encoding"
ENTRY = re.compile(r"\b([A-Z][A-Z0-9_]*)\s*=\s*(0[xX][0-9A-Fa-f]+|\d+)[uU]?\s*[,;]")
ENCODING_NAMES = ("REFERENCE_INDEX_MASK", "REFERENCE_KIND_SHIFT", "REFERENCE_KIND_MASK", "REFERENCE_LEVEL_SHIFT",
                  "REFERENCE_LEVEL_MASK", "TIME_REFERENCE")


class TableError(Exception):
    pass


def read_encoding(path):
    """The constants of the marked block of the value-reference header."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    begin, end = text.find(BLOCK_BEGIN), text.find(BLOCK_END)
    if begin < 0 or end < begin:
        raise TableError("%s: no marked value-reference block" % path)
    constants = {name: int(value, 0) for name, value in ENTRY.findall(text[begin:end])}
    needed = set(ENCODING_NAMES) | set(WRITE_ACCESS)
    for kind, level, _ in KINDS.values():
        needed |= {kind, level}
    missing = sorted(needed - set(constants))
    if missing:
        raise TableError("%s: the value-reference block lacks %s" % (path, ", ".join(missing)))
    return constants


ENCODING = None  # the constants in use, set by use_encoding()


def use_encoding(path=DEFAULT_REFERENCE_HEADER):
    global ENCODING
    ENCODING = read_encoding(path)
    return ENCODING


def kind_code(kind):
    return ENCODING[KINDS[kind][0]]


def kind_level(kind):
    return ENCODING[KINDS[kind][1]]


def variability(kind, causality, vtype):
    """The variability the description states, derived from what the unit
    lets a host write, so that the two cannot disagree."""
    access = KIND_ACCESS.get(kind, WRITE_ACCESS[KINDS[kind][0]])
    if causality in ("parameter", "calculatedParameter"):
        # A parameter the host may change at any time is tunable; one it may
        # change only up to initialisation, or never, is fixed.
        return "tunable" if access == "always" else "fixed"
    return "continuous" if vtype == "Real" else "discrete"


# The units a variable may carry: name -> (exponents of the SI base units,
# {display unit: (factor, offset)}), a display value being factor * value +
# offset. Only the units the variables use are written to the description.
BASE_UNITS = ("kg", "m", "s", "A", "K", "mol", "cd", "rad")
UNITS = {
    "K": ({"K": 1}, {"degC": (1, -273.15)}),
    "K/s": ({"K": 1, "s": -1}, {}),
    "1/K": ({"K": -1}, {}),
    "Pa": ({"kg": 1, "m": -1, "s": -2}, {"bar": (1e-5, 0)}),
    "kg": ({"kg": 1}, {}),
    "kg/s": ({"kg": 1, "s": -1}, {}),
    "kg/m3": ({"kg": 1, "m": -3}, {}),
    "m": ({"m": 1}, {}),
    "m3": ({"m": 3}, {}),
    "m3/s": ({"m": 3, "s": -1}, {"m3/h": (3600, 0), "l/min": (60000, 0)}),
    "m2/s": ({"m": 2, "s": -1}, {}),
    "m/s2": ({"m": 1, "s": -2}, {}),
    "s": ({"s": 1}, {"h": (1 / 3600, 0)}),
    "J": ({"kg": 1, "m": 2, "s": -2}, {"kWh": (1 / 3.6e6, 0)}),
    "J/kg": ({"m": 2, "s": -2}, {}),
    "J/K": ({"kg": 1, "m": 2, "s": -2, "K": -1}, {}),
    "J/(kg.K)": ({"m": 2, "s": -2, "K": -1}, {}),
    "W": ({"kg": 1, "m": 2, "s": -3}, {"kW": (1e-3, 0)}),
    "W/s": ({"kg": 1, "m": 2, "s": -4}, {}),
    "W/K": ({"kg": 1, "m": 2, "s": -3, "K": -1}, {}),
    "W/(m.K)": ({"kg": 1, "m": 1, "s": -3, "K": -1}, {}),
    "N.m": ({"kg": 1, "m": 2, "s": -2}, {}),
    "rad": ({"rad": 1}, {"deg": (180 / math.pi, 0)}),
    "rad/s": ({"rad": 1, "s": -1}, {}),
}
# The word of the unit field that marks a difference: the host applies no
# offset when it shows the value in a display unit.
RELATIVE = "relative"
# Units whose values, unless marked as differences, cannot be negative: an
# absolute temperature is declared min="0" (a difference in K may be).
ABSOLUTE_FROM_ZERO = ("K",)


TYPES = ("Real", "Integer", "Boolean")
# The highest order of output derivatives the units' Co-Simulation answers.
COSIM_MAX_OUTPUT_DERIVATIVE_ORDER = 1
REQUIRED_DIRECTIVES = ("modelName", "modelIdentifier", "numberOfEventIndicators", "startTime", "stopTime",
                       "tolerance")
GUID_PATTERN = re.compile(r'"(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})"')


def value_reference(kind, index):
    if ENCODING is None:
        use_encoding()
    e = ENCODING
    if not 0 <= index <= e["REFERENCE_INDEX_MASK"]:
        raise TableError("index %d out of range" % index)
    return (kind_level(kind) << e["REFERENCE_LEVEL_SHIFT"]) | (kind_code(kind) << e["REFERENCE_KIND_SHIFT"]) | index


def table_lines(path):
    """(where, line) for each line of a table that is neither empty nor a
    comment."""
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line and not line.startswith("#"):
                yield "%s:%d" % (path, number), line


def read_unit(where, vtype, text):
    """(unit, display unit, relative) of a unit field; None when empty."""
    words = text.split()
    if not words:
        return None
    if vtype != "Real":
        # FMI 2.0 gives units to Real variables only.
        raise TableError("%s: only a Real variable has a unit, not this %s one" % (where, vtype))
    unit, rest = words[0], words[1:]
    if unit not in UNITS:
        raise TableError("%s: unknown unit '%s'" % (where, unit))
    relative = RELATIVE in rest
    rest = [w for w in rest if w != RELATIVE]
    if len(rest) > 1:
        raise TableError("%s: more than one display unit in '%s'" % (where, text))
    display = rest[0] if rest else None
    if display is not None and display not in UNITS[unit][1]:
        raise TableError("%s: '%s' is no display unit of %s" % (where, display, unit))
    if relative and display is not None and UNITS[unit][1][display][1] != 0:
        # FMI tells hosts to drop the offset of a relative quantity, but a
        # host that does not would show a difference of 5 K as -268.15 degC.
        raise TableError("%s: a difference is not shown in %s, which has an offset" % (where, display))
    return unit, display, relative


def read_table(path):
    directives = {}
    variables = []
    for where, line in table_lines(path):
        if line.startswith("@"):
            key, _, value = line[1:].partition(" ")
            directives[key] = value.strip()
            continue
        fields = [x.strip() for x in line.split("|")]
        if len(fields) != 8:
            raise TableError("%s: expected 8 fields, found %d" % (where, len(fields)))
        kind, index, name, vtype, initial, start, unit, description = fields
        if kind not in KINDS:
            raise TableError("%s: unknown kind '%s'" % (where, kind))
        if not index.isdigit():
            raise TableError("%s: bad index '%s'" % (where, index))
        if vtype not in TYPES:
            raise TableError("%s: unknown type '%s'" % (where, vtype))
        if initial not in ("", "exact", "approx", "calculated"):
            raise TableError("%s: unknown initial '%s'" % (where, initial))
        if initial in ("exact", "approx") and start == "":
            raise TableError("%s: initial %s needs a start value" % (where, initial))
        if initial == "calculated" and start != "":
            raise TableError("%s: a calculated variable has no start value" % where)
        if kind in ("parameter", "initialParameter") and start == "":
            raise TableError("%s: a parameter needs a start value" % where)
        if kind == "fixedParameter" and initial != "calculated":
            # The host can never set it: the description gives no start
            # value a host could take as settable.
            raise TableError("%s: a fixed parameter is calculated, without a start value" % where)
        variables.append({
            "kind": kind, "index": int(index), "name": name, "type": vtype,
            "initial": initial, "start": start, "description": description, "where": where,
            "unit": read_unit(where, vtype, unit),
        })
    missing = [d for d in REQUIRED_DIRECTIVES if d not in directives]
    if missing:
        raise TableError("%s: missing directives %s" % (path, ", ".join(missing)))
    return directives, variables


# The array a name subscripts: a.b[1,2] -> a.b; None for a name without
# subscripts at its end.
ARRAY_ELEMENT = re.compile(r"^(.*)\[[0-9, ]+\]$")


def check_unique(variables):
    names = set()
    slots = set()
    for v in variables:
        if v["name"] in names:
            raise TableError("%s: duplicate name '%s'" % (v["where"], v["name"]))
        names.add(v["name"])
        slot = (v["kind"], v["index"])
        if slot in slots:
            raise TableError("%s: %s %d listed twice" % (v["where"], v["kind"], v["index"]))
        slots.add(slot)
    # An array is named by its elements only: a scalar of the array's own name
    # beside them would let a host set one element by the array's name.
    for v in variables:
        element = ARRAY_ELEMENT.match(v["name"])
        if element and element.group(1) in names:
            raise TableError("%s: '%s' is an element of the array '%s', which is also named as a scalar"
                             % (v["where"], v["name"], element.group(1)))


def read_guid(paths):
    """The one GUID text among the model's source files."""
    found = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            found += GUID_PATTERN.findall(f.read())
    if len(found) != 1:
        raise TableError("%s: expected exactly one GUID text, found %d" % (" ".join(paths), len(found)))
    return found[0]


def attr(name, value):
    return " %s=%s" % (name, quoteattr(str(value)))


def read_dependencies(path, variables):
    """Per derivative index: the 1-based indices of the states and inputs it
    depends on, in document order. Every derivative needs its line: one
    forgotten would silently make the whole Jacobian dense for a host."""
    position = {(v["kind"], v["index"]): i + 1 for i, v in enumerate(variables)}
    inputs = {v["name"]: i + 1 for i, v in enumerate(variables) if v["kind"] == "input"}
    derivatives = {v["index"] for v in variables if v["kind"] == "derivative"}
    found = {}
    for where, line in table_lines(path):
        fields = [x.strip() for x in line.split("|")]
        if len(fields) != 3:
            raise TableError("%s: expected 3 fields, found %d" % (where, len(fields)))
        derivative, states, names = fields
        if not derivative.isdigit() or int(derivative) not in derivatives:
            raise TableError("%s: '%s' is no derivative of the table" % (where, derivative))
        if int(derivative) in found:
            raise TableError("%s: derivative %s listed twice" % (where, derivative))
        knowns = set()
        for token in states.split():
            first, dash, last = token.partition("-")
            if not first.isdigit() or (dash and not last.isdigit()):
                raise TableError("%s: bad state index '%s'" % (where, token))
            span = range(int(first), int(last if dash else first) + 1)
            if not span:
                raise TableError("%s: empty range '%s'" % (where, token))
            for index in span:
                if ("state", index) not in position:
                    raise TableError("%s: no state %d" % (where, index))
                knowns.add(position[("state", index)])
        for name in names.split():
            if name not in inputs:
                raise TableError("%s: no input named '%s'" % (where, name))
            knowns.add(inputs[name])
        found[int(derivative)] = sorted(knowns)
    missing = sorted(derivatives - set(found))
    if missing:
        raise TableError("%s: no line for derivatives %s" % (path, ", ".join(map(str, missing))))
    return found


def number(value):
    """The shortest text that reads back to the same double."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def unit_definitions(variables):
    """The UnitDefinitions element of the units the variables use, in the
    order of the table UNITS, each with all its display units for a host to
    offer."""
    used = {v["unit"][0] for v in variables if v["unit"] is not None}
    if not used:
        return []
    out = ["  <UnitDefinitions>"]
    for unit, (exponents, displays) in UNITS.items():
        if unit not in used:
            continue
        out.append("    <Unit" + attr("name", unit) + ">")
        out.append("      <BaseUnit" + "".join(attr(b, exponents[b]) for b in BASE_UNITS if b in exponents) + "/>")
        for display, (factor, offset) in displays.items():
            element = "      <DisplayUnit" + attr("name", display)
            if factor != 1:
                element += attr("factor", number(factor))
            if offset != 0:
                element += attr("offset", number(offset))
            out.append(element + "/>")
        out.append("    </Unit>")
    out.append("  </UnitDefinitions>")
    return out


def generate(directives, variables, guid, dependencies=None):
    check_unique(variables)
    # 1-based ScalarVariable indices in document order.
    position = {(v["kind"], v["index"]): i + 1 for i, v in enumerate(variables)}
    ident = directives["modelIdentifier"]
    out = ['<?xml version="1.0" encoding="UTF-8"?>']
    head = "<fmiModelDescription"
    head += attr("fmiVersion", "2.0")
    head += attr("modelName", directives["modelName"])
    head += attr("guid", guid)
    if "description" in directives:
        head += attr("description", directives["description"])
    head += attr("generationTool", "tools/modeldesc/generate.py")
    head += attr("variableNamingConvention", "structured")
    head += attr("numberOfEventIndicators", directives["numberOfEventIndicators"])
    out.append(head + ">")
    out.append("  <ModelExchange" + attr("modelIdentifier", ident) +
               attr("canGetAndSetFMUstate", "true") + attr("canSerializeFMUstate", "true") +
               attr("providesDirectionalDerivative", "true") + "/>")
    # What the runtime's Co-Simulation answers for every unit: inputs move
    # linearly inside a step from order-1 derivatives (fmi2SetRealInputDerivatives),
    # and output derivatives of order 1 are estimated from the last integration;
    # higher orders are not answered.
    out.append("  <CoSimulation" + attr("modelIdentifier", ident) +
               attr("canHandleVariableCommunicationStepSize", "true") +
               attr("canInterpolateInputs", "true") +
               attr("maxOutputDerivativeOrder", COSIM_MAX_OUTPUT_DERIVATIVE_ORDER) +
               attr("canGetAndSetFMUstate", "true") + attr("canSerializeFMUstate", "true") +
               attr("providesDirectionalDerivative", "true") + "/>")
    out += unit_definitions(variables)
    out.append("  <DefaultExperiment" + attr("startTime", directives["startTime"]) +
               attr("stopTime", directives["stopTime"]) + attr("tolerance", directives["tolerance"]) + "/>")
    out.append("  <ModelVariables>")
    for i, v in enumerate(variables):
        _, _, causality = KINDS[v["kind"]]
        sv = "    <ScalarVariable" + attr("name", v["name"])
        sv += attr("valueReference", value_reference(v["kind"], v["index"]))
        if v["description"]:
            sv += attr("description", v["description"])
        sv += attr("causality", causality) + attr("variability", variability(v["kind"], causality, v["type"]))
        if v["initial"]:
            sv += attr("initial", v["initial"])
        sv += ">"
        out.append("    <!-- index %d, value reference 0x%08X -->" % (i + 1, value_reference(v["kind"], v["index"])))
        out.append(sv)
        element = "      <" + v["type"]
        if v["kind"] == "derivative":
            state = ("state", v["index"])
            if state not in position:
                raise TableError("%s: no state %d for this derivative" % (v["where"], v["index"]))
            element += attr("derivative", position[state])
        if v["unit"] is not None:
            unit, display, relative = v["unit"]
            element += attr("unit", unit)
            if display is not None:
                element += attr("displayUnit", display)
            if relative:
                element += attr("relativeQuantity", "true")
            elif unit in ABSOLUTE_FROM_ZERO:
                # A host can then refuse a value in the wrong unit (a weather
                # file in degC, a -999 placeholder) before the run; a host
                # may also check the start value against it.
                if v["start"] != "" and float(v["start"]) < 0:
                    raise TableError("%s: start %s is below 0, the minimum of a value in %s" % (v["where"], v["start"],
                                                                                               unit))
                element += attr("min", "0")
        if v["start"] != "":
            element += attr("start", v["start"])
        out.append(element + "/>")
        out.append("    </ScalarVariable>")
    out.append("  </ModelVariables>")

    def unknowns(indices):
        return ["      <Unknown" + attr("index", k) + "/>" for k in sorted(indices)]

    outputs = [position[(v["kind"], v["index"])] for v in variables if v["kind"] == "output"]
    derivatives = [position[(v["kind"], v["index"])] for v in variables if v["kind"] == "derivative"]
    initial = set(outputs) | set(derivatives)
    initial |= {position[(v["kind"], v["index"])] for v in variables
                if v["kind"] == "state" and v["initial"] in ("approx", "calculated")}
    out.append("  <ModelStructure>")
    if outputs:
        out += ["    <Outputs>"] + unknowns(outputs) + ["    </Outputs>"]
    if derivatives:
        # Derivatives are listed in the order of the states they belong to.
        states = sorted((v["index"] for v in variables if v["kind"] == "state"))
        rows = []
        for index in states:
            row = "      <Unknown" + attr("index", position[("derivative", index)])
            if dependencies is not None:
                row += attr("dependencies", " ".join(map(str, dependencies[index])))
            rows.append(row + "/>")
        out += ["    <Derivatives>"] + rows + ["    </Derivatives>"]
    if initial:
        out += ["    <InitialUnknowns>"] + unknowns(initial) + ["    </InitialUnknowns>"]
    out.append("  </ModelStructure>")
    out.append("</fmiModelDescription>")
    return "\n".join(out) + "\n"


def identifier(name):
    """A C++ name for a variable name: der(x.y) -> der_x_y, a.b[1] -> a_b_1."""
    text = re.sub(r"^der\((.*)\)$", r"der_\1", name)
    text = re.sub(r"[^A-Za-z0-9_]+", "_", text).strip("_")
    if not text or text[0].isdigit():
        text = "v_" + text
    return text


# The arrays modelDeclare fills: array name, directive giving its length, and
# the kinds whose start values it holds (a fixed parameter lives in DP too).
START_ARRAYS = (
    ("kStateStarts", "kStateCount", "states", ("state",)),
    ("kParameterDefaults", "kParameterCount", "parameters", ("parameter", "initialParameter", "fixedParameter")),
    ("kInputStarts", "kInputCount", "inputs", ("input",)),
)


def start_number(v):
    """The start value as the unit stores it in a double."""
    text = v["start"]
    if v["type"] == "Boolean":
        if text not in ("true", "false"):
            raise TableError("%s: a Boolean start is true or false, not '%s'" % (v["where"], text))
        return "1.0" if text == "true" else "0.0"
    try:
        value = float(text) if v["type"] == "Real" else int(text)
    except ValueError:
        raise TableError("%s: bad %s start '%s'" % (v["where"], v["type"], text))
    if v["type"] == "Real":
        if value != value or value in (float("inf"), float("-inf")):
            raise TableError("%s: start '%s' is not a finite number" % (v["where"], text))
        # repr gives the shortest text that reads back to the same double.
        text = repr(value)
        return text if "e" in text or "." in text else text + ".0"
    return "%d.0" % value


def start_arrays(directives, variables):
    """Per array: (name, count name, length, {index: C++ number})."""
    arrays = []
    for name, count_name, directive, kinds in START_ARRAYS:
        members = [v for v in variables if v["kind"] in kinds]
        length = max((v["index"] + 1 for v in members), default=0)
        if directive in directives:
            given = directives[directive]
            if not given.isdigit() or int(given) < length:
                raise TableError("@%s %s: not a count of at least %d" % (directive, given, length))
            length = int(given)
        values = {v["index"]: start_number(v) for v in members if v["start"] != ""}
        arrays.append((name, count_name, length, values))
    return arrays


# The references of the variables that are not Real, one 0-ended list per
# type: the unit refuses a getter or setter of another type on them, and on
# every other variable any but the Real ones.
TYPED_LISTS = (("kIntegerReferences", "Integer"), ("kBooleanReferences", "Boolean"))

# The references of the parameters a host may set only up to the end of
# initialisation, 0-ended.
INITIAL_LIST = "kInitialParameterReferences"


def generate_starts(directives, variables, namespace, header_name):
    """C++ definitions of the start arrays; slots without a start value are 0."""
    check_unique(variables)
    out = ["// Generated by tools/modeldesc/generate.py from the variable table; do not edit.",
           '#include "%s"' % header_name, "", "namespace %s {" % namespace]
    for name, count_name, length, values in start_arrays(directives, variables):
        out += ["", "const std::array<double, %s> %s = {" % (count_name, name)]
        out += ["    %s,  // [%d]" % (values.get(i, "0.0"), i) for i in range(length)]
        out.append("};")
    for name, vtype in TYPED_LISTS:
        references = ["0x%08Xu" % value_reference(v["kind"], v["index"]) for v in variables if v["type"] == vtype]
        out += ["", "const uint32_t %s[] = {%s};" % (name, ", ".join(references + ["0"]))]
    references = ["0x%08Xu" % value_reference(v["kind"], v["index"]) for v in variables
                  if v["kind"] == "initialParameter"]
    out += ["", "const uint32_t %s[] = {%s};" % (INITIAL_LIST, ", ".join(references + ["0"]))]
    out += ["", "}  // namespace %s" % namespace]
    return "\n".join(out) + "\n"


def generate_header(variables, namespace, directives=None):
    """C++ references by variable name, each with the kind, index and level it
    was encoded from, so a test can check the encoding against the runtime's."""
    check_unique(variables)
    seen = {}
    for v in variables:
        ident = identifier(v["name"])
        if ident in seen:
            raise TableError("%s: '%s' and '%s' share the C++ name %s" % (v["where"], seen[ident], v["name"], ident))
        seen[ident] = v["name"]
    out = ["// Generated by tools/modeldesc/generate.py from the variable table; do not edit.",
           "#pragma once", "", "#include <array>", "#include <cstdint>", "", '#include "vex/value_reference.h"', "",
           "namespace %s {" % namespace, ""]
    for v in variables:
        out.append("constexpr uint32_t %s = 0x%08Xu;  // %s" % (identifier(v["name"]), value_reference(v["kind"], v["index"]),
                                                           v["name"]))
    out += ["", "struct Variable {", "    const char *name;", "    uint32_t reference;", "    uint32_t kind;",
            "    uint32_t index;", "    uint32_t level;", "};", "", "constexpr Variable kVariables[] = {"]
    for v in variables:
        kind_constant, level_constant, _ = KINDS[v["kind"]]
        out.append("    {\"%s\", %s, %s, %d, %s}," % (v["name"], identifier(v["name"]), kind_constant, v["index"],
                                                    level_constant))
    out.append("};")
    if directives is not None:
        out += ["", "// Start values by array, as modelDeclare copies them (defined in the",
                "// generated start source); slots without a start value hold 0."]
        for name, count_name, length, _ in start_arrays(directives, variables):
            out.append("constexpr int32_t %s = %d;" % (count_name, length))
            out.append("extern const std::array<double, %s> %s;" % (count_name, name))
        out += ["", "// References of the Integer and the Boolean variables, each list ended by 0."]
        out += ["extern const uint32_t %s[];" % name for name, _ in TYPED_LISTS]
        out += ["// References of the parameters settable only up to the end of initialisation, ended by 0.",
                "extern const uint32_t %s[];" % INITIAL_LIST]
    out += ["", "}  // namespace %s" % namespace]
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--guid-source", required=True, nargs="+")
    parser.add_argument("--output", required=True)
    parser.add_argument("--reference-header", default=DEFAULT_REFERENCE_HEADER)
    parser.add_argument("--header")
    parser.add_argument("--namespace", default="unit")
    parser.add_argument("--starts")
    parser.add_argument("--dependencies")
    args = parser.parse_args(argv)
    try:
        use_encoding(args.reference_header)
        directives, variables = read_table(args.table)
        dependencies = read_dependencies(args.dependencies, variables) if args.dependencies else None
        text = generate(directives, variables, read_guid(args.guid_source), dependencies)
        if args.starts and not args.header:
            raise TableError("--starts needs --header (the header declares the arrays)")
        header = generate_header(variables, args.namespace, directives if args.starts else None) \
            if args.header else None
        starts = generate_starts(directives, variables, args.namespace, os.path.basename(args.header)) \
            if args.starts else None
    except (TableError, OSError) as e:
        print("generate.py: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    if header is not None:
        with open(args.header, "w", encoding="utf-8") as f:
            f.write(header)
    if starts is not None:
        with open(args.starts, "w", encoding="utf-8") as f:
            f.write(starts)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

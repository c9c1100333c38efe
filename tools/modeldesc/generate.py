#!/usr/bin/env python3
"""Generates the FMI 2.0 modelDescription.xml of a model unit from its
variable table (models/<model>/variables.def).

The table holds one variable per line, fields separated by '|':
    kind | index | name | type | initial | start | description
and directives '@key value' for the model's attributes. The GUID is read from
the unit's source file (the one text both the unit and the description use).

Value references follow the unit's encoding: bits 0-23 the array index,
24-27 the kind, 28-31 the evaluation level a getter needs.

Usage: generate.py --table variables.def --guid-source file.cpp --output modelDescription.xml
"""

import argparse
import re
import sys
from xml.sax.saxutils import quoteattr

# kind name -> (kind code, level, causality, variability)
KINDS = {
    "parameter": (1, 0, "parameter", "fixed"),
    "state": (2, 0, "local", "continuous"),
    "derivative": (3, 2, "local", "continuous"),
    "output": (4, 1, "output", "continuous"),
    "input": (5, 0, "input", "continuous"),
    "auxiliary": (6, 3, "local", "continuous"),
}
TYPES = ("Real", "Integer", "Boolean")
REQUIRED_DIRECTIVES = ("modelName", "modelIdentifier", "numberOfEventIndicators", "startTime", "stopTime",
                       "tolerance")
GUID_PATTERN = re.compile(r'"(\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\})"')


class TableError(Exception):
    pass


def value_reference(kind, index):
    code, level, _, _ = KINDS[kind]
    if not 0 <= index < (1 << 24):
        raise TableError("index %d out of range" % index)
    return (level << 28) | (code << 24) | index


def read_table(path):
    directives = {}
    variables = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            if line.startswith("@"):
                key, _, value = line[1:].partition(" ")
                directives[key] = value.strip()
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 7:
                raise TableError("%s: expected 7 fields, found %d" % (where, len(fields)))
            kind, index, name, vtype, initial, start, description = fields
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
            if kind == "parameter" and start == "":
                raise TableError("%s: a parameter needs a start value" % where)
            variables.append({
                "kind": kind, "index": int(index), "name": name, "type": vtype,
                "initial": initial, "start": start, "description": description, "where": where,
            })
    missing = [d for d in REQUIRED_DIRECTIVES if d not in directives]
    if missing:
        raise TableError("%s: missing directives %s" % (path, ", ".join(missing)))
    return directives, variables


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


def read_guid(path):
    with open(path, encoding="utf-8") as f:
        found = GUID_PATTERN.findall(f.read())
    if len(found) != 1:
        raise TableError("%s: expected exactly one GUID text, found %d" % (path, len(found)))
    return found[0]


def attr(name, value):
    return " %s=%s" % (name, quoteattr(str(value)))


def generate(directives, variables, guid):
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
    out.append("  <CoSimulation" + attr("modelIdentifier", ident) +
               attr("canHandleVariableCommunicationStepSize", "true") +
               attr("canGetAndSetFMUstate", "true") + attr("canSerializeFMUstate", "true") +
               attr("providesDirectionalDerivative", "true") + "/>")
    out.append("  <DefaultExperiment" + attr("startTime", directives["startTime"]) +
               attr("stopTime", directives["stopTime"]) + attr("tolerance", directives["tolerance"]) + "/>")
    out.append("  <ModelVariables>")
    for i, v in enumerate(variables):
        _, _, causality, variability = KINDS[v["kind"]]
        sv = "    <ScalarVariable" + attr("name", v["name"])
        sv += attr("valueReference", value_reference(v["kind"], v["index"]))
        if v["description"]:
            sv += attr("description", v["description"])
        sv += attr("causality", causality) + attr("variability", variability)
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
        ordered = [position[("derivative", v["index"])]
                   for v in sorted((v for v in variables if v["kind"] == "state"), key=lambda v: v["index"])]
        out += ["    <Derivatives>"] + ["      <Unknown" + attr("index", k) + "/>" for k in ordered] + \
               ["    </Derivatives>"]
    if initial:
        out += ["    <InitialUnknowns>"] + unknowns(initial) + ["    </InitialUnknowns>"]
    out.append("  </ModelStructure>")
    out.append("</fmiModelDescription>")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--guid-source", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)
    try:
        directives, variables = read_table(args.table)
        text = generate(directives, variables, read_guid(args.guid_source))
    except (TableError, OSError) as e:
        print("generate.py: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

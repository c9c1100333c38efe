#!/usr/bin/env python3
"""Finds the parameters from which a unit's initialisation fixes what the run keeps.

Changes each Real parameter of the description (x FACTOR, 0.1 from 0; FACTOR
from the environment, 1.1 by default) once after the initialisation and once
in initialisation mode, runs Co-Simulation to the stop time in steps of h and
reads every auxiliary (W[0] .. W[nW-1]) after the initialisation and every
step. Each run is compared, bit for bit, with a twin that made the same change
and undid it in the same call (so both see the same parameter change, and
whatever it sets off, but the twin runs with the parameter as it was).
"Moves" counts the auxiliaries that change over the base run and differ from
the twin's at some step. Prints per parameter:

  TUNABLE  a later change moves the run
  PARTIAL  it does, but leaves values that a change in initialisation mode
           moves and that stay constant through the run (a value the
           initialisation sized from it) as they were
  INITIAL  only a change in initialisation mode moves the run
  UNUSED   neither moves it (a branch not taken, a factor multiplied by 0,
           a value only checked or never read)
  REFUSED  the setter refused the value after the initialisation

Usage: probe_initial_parameters.py unit.so modelDescription.xml h nW [processes [index,...]]
"""
import ctypes as C, math, os, sys, xml.etree.ElementTree as ET
from concurrent.futures import ProcessPoolExecutor

lib_path, md_path, h, NW = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
processes = int(sys.argv[5]) if len(sys.argv) > 5 else 3
only = set(sys.argv[6].split(",")) if len(sys.argv) > 6 else None
FACTOR = float(os.environ.get("FACTOR", "1.1"))
root = ET.parse(md_path).getroot()
guid = root.get("guid").encode()
stop = float(root.find("DefaultExperiment").get("stopTime"))
params = []
for sv in root.find("ModelVariables"):
    t = sv[0]
    if sv.get("causality") == "parameter" and t.tag == "Real":
        vr = int(sv.get("valueReference"))
        if only is None or str(vr & 0xFFFFFF) in only:
            params.append((sv.get("name"), vr, float(t.get("start"))))

LOGGER = C.CFUNCTYPE(None, C.c_void_p, C.c_char_p, C.c_int, C.c_char_p, C.c_char_p)
ALLOC = C.CFUNCTYPE(C.c_void_p, C.c_size_t, C.c_size_t)
FREE = C.CFUNCTYPE(None, C.c_void_p)
libc = C.CDLL(None)
libc.calloc.restype = C.c_void_p
class CB(C.Structure):
    _fields_ = [("logger", LOGGER), ("alloc", ALLOC), ("free", FREE), ("step", C.c_void_p), ("env", C.c_void_p)]
cb = CB(LOGGER(lambda *a: None), ALLOC(lambda n, s: libc.calloc(n, s)), FREE(lambda p: libc.free(C.c_void_p(p))),
        None, None)
lib = C.CDLL(lib_path)
lib.fmi2Instantiate.restype = C.c_void_p
lib.fmi2Instantiate.argtypes = [C.c_char_p, C.c_int, C.c_char_p, C.c_char_p, C.POINTER(CB), C.c_int, C.c_int]
for f in ("fmi2SetupExperiment", "fmi2EnterInitializationMode", "fmi2ExitInitializationMode", "fmi2DoStep",
          "fmi2SetReal", "fmi2GetReal"):
    getattr(lib, f).restype = C.c_int
lib.fmi2SetupExperiment.argtypes = [C.c_void_p, C.c_int, C.c_double, C.c_double, C.c_int, C.c_double]
lib.fmi2DoStep.argtypes = [C.c_void_p, C.c_double, C.c_double, C.c_int]
lib.fmi2EnterInitializationMode.argtypes = [C.c_void_p]
lib.fmi2ExitInitializationMode.argtypes = [C.c_void_p]
lib.fmi2FreeInstance.argtypes = [C.c_void_p]
lib.fmi2FreeInstance.restype = None
for f in ("fmi2SetReal", "fmi2GetReal"):
    getattr(lib, f).argtypes = [C.c_void_p, C.POINTER(C.c_uint), C.c_size_t, C.POINTER(C.c_double)]

# An auxiliary's value reference: kind 6, level 3 (include/vex/value_reference.h).
wvr = (C.c_uint * NW)(*[(3 << 28) | (6 << 24) | i for i in range(NW)])

def read_w(c):
    b = (C.c_double * NW)()
    lib.fmi2GetReal(c, wvr, NW, b)
    return list(b)

def run(vr=None, values=(), when=None):
    c = lib.fmi2Instantiate(b"probe", 1, guid, b"file:///tmp", C.byref(cb), 0, 0)
    lib.fmi2SetupExperiment(c, 0, 0.0, 0.0, 0, 0.0)
    lib.fmi2EnterInitializationMode(c)
    status = 0
    def put():
        n = len(values)
        return lib.fmi2SetReal(c, (C.c_uint * n)(*([vr] * n)), n, (C.c_double * n)(*values))
    if when == "init":
        status = put()
    if lib.fmi2ExitInitializationMode(c) > 1:
        lib.fmi2FreeInstance(c)
        return status, ["fail"]
    if when == "after":
        status = put()
    snaps = [read_w(c)]
    t = 0.0
    for _ in range(int(round(stop / h))):
        if lib.fmi2DoStep(c, t, h, 1) > 1:
            snaps.append("fail")
            break
        t += h
        snaps.append(read_w(c))
    lib.fmi2FreeInstance(c)
    return status, snaps

def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))

def close(a, b):
    return same(a, b) or abs(a - b) <= 1e-9 * max(abs(a), abs(b))

base = None

def one(p):
    global base
    if base is None:
        base = run()[1]
    name, vr, x = p
    v = x * FACTOR if x != 0 else 0.1
    st_after, after = run(vr, [v], "after")
    _, after_twin = run(vr, [v, x], "after")
    st_init, init = run(vr, [v], "init")
    _, init_twin = run(vr, [v, x], "init")
    n = len(base)
    varying = [i for i in range(NW) if any(not same(base[k][i], base[0][i]) for k in range(1, n))]
    constant = [i for i in range(NW) if i not in set(varying)]
    def moved(a, b):
        if len(a) != len(b) or "fail" in a or "fail" in b:
            return ["fail"]
        return [i for i in varying if any(not same(a[k][i], b[k][i]) for k in range(1, len(a)))]
    moved_after = moved(after, after_twin)
    moved_init = moved(init, init_twin)
    # Last-bit differences between the parameter blocks and the
    # initialisation series (a stored reciprocal against a division) are no
    # stale values.
    stale = []
    if len(after) == len(init) and "fail" not in after and "fail" not in init:
        stale = [i for i in constant if not close(init[-1][i], init_twin[-1][i]) and not close(after[-1][i], init[-1][i])]
    if st_after != 0:
        verdict = "REFUSED"
    elif not moved_after:
        verdict = "INITIAL" if moved_init else "UNUSED"
    else:
        verdict = "PARTIAL" if stale else "TUNABLE"
    return "%s\t%d\t%s\tset after %d, in initialisation %d; moves %d after, %d in initialisation; stale W %s" % (
        verdict, vr & 0xFFFFFF, name, st_after, st_init, len(moved_after), len(moved_init), stale[:30])

if __name__ == "__main__":
    with ProcessPoolExecutor(processes) as ex:
        for line in ex.map(one, params):
            print(line, flush=True)

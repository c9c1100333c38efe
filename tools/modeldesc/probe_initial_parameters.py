#!/usr/bin/env python3
"""Finds the parameters a unit reads only while it initialises.

Sets each tunable parameter after the initialisation to a changed value (x1.1,
+inf, -inf, x1e6+1e6), runs Co-Simulation to the stop time in steps of h and
compares every Real variable at every step with a twin that made the same
change and undid it in the same call (so both see the same parameter change
and integrator restart). Prints per parameter EFFECT, NONE (no change moved
anything) or REFUSED (the setter refused every change).

Usage: probe_initial_parameters.py unit.so modelDescription.xml h [processes]
"""
import ctypes as C, sys, xml.etree.ElementTree as ET, math
from concurrent.futures import ProcessPoolExecutor

lib_path, md_path, h = sys.argv[1], sys.argv[2], float(sys.argv[3])
root = ET.parse(md_path).getroot()
guid = root.get("guid").encode()
stop = float(root.find("DefaultExperiment").get("stopTime"))
params, reals = [], []
for sv in root.find("ModelVariables"):
    t = sv[0]
    vr = int(sv.get("valueReference"))
    if sv.get("causality") == "parameter" and sv.get("variability") == "tunable":
        params.append((sv.get("name"), vr, t.tag, t.get("start")))
    if t.tag == "Real" and sv.get("causality") != "parameter":
        reals.append(vr)

LOGGER = C.CFUNCTYPE(None, C.c_void_p, C.c_char_p, C.c_int, C.c_char_p, C.c_char_p)
ALLOC = C.CFUNCTYPE(C.c_void_p, C.c_size_t, C.c_size_t)
FREE = C.CFUNCTYPE(None, C.c_void_p)
libc = C.CDLL(None)
libc.calloc.restype = C.c_void_p
class CB(C.Structure):
    _fields_ = [("logger", LOGGER), ("alloc", ALLOC), ("free", FREE), ("step", C.c_void_p), ("env", C.c_void_p)]
log = LOGGER(lambda *a: None)
alloc = ALLOC(lambda n, s: libc.calloc(n, s))
free = FREE(lambda p: libc.free(C.c_void_p(p)))
cb = CB(log, alloc, free, None, None)
lib = C.CDLL(lib_path)
lib.fmi2Instantiate.restype = C.c_void_p
lib.fmi2Instantiate.argtypes = [C.c_char_p, C.c_int, C.c_char_p, C.c_char_p, C.POINTER(CB), C.c_int, C.c_int]
for f in ("fmi2SetupExperiment", "fmi2EnterInitializationMode", "fmi2ExitInitializationMode", "fmi2DoStep",
          "fmi2SetReal", "fmi2SetInteger", "fmi2SetBoolean", "fmi2GetReal", "fmi2FreeInstance"):
    getattr(lib, f).restype = C.c_int
lib.fmi2SetupExperiment.argtypes = [C.c_void_p, C.c_int, C.c_double, C.c_double, C.c_int, C.c_double]
lib.fmi2DoStep.argtypes = [C.c_void_p, C.c_double, C.c_double, C.c_int]
lib.fmi2EnterInitializationMode.argtypes = [C.c_void_p]
lib.fmi2ExitInitializationMode.argtypes = [C.c_void_p]
lib.fmi2FreeInstance.argtypes = [C.c_void_p]
for f, t in (("fmi2SetReal", C.c_double), ("fmi2SetInteger", C.c_int), ("fmi2SetBoolean", C.c_int), ("fmi2GetReal", C.c_double)):
    getattr(lib, f).argtypes = [C.c_void_p, C.POINTER(C.c_uint), C.c_size_t, C.POINTER(t)]
lib.fmi2FreeInstance.restype = None
NR = len(reals)
rvr = (C.c_uint * NR)(*reals)

def changed(x, mode):
    if mode == 0: return x * 1.1 if x != 0 else 0.1
    if mode == 1: return math.inf
    if mode == 2: return -math.inf
    return x * 1e6 + 1e6

def run(p, twin=False, mode=0):
    c = lib.fmi2Instantiate(b"probe", 1, guid, b"file:///tmp", C.byref(cb), 0, 0)
    lib.fmi2SetupExperiment(c, 0, 0.0, 0.0, 0, 0.0)
    lib.fmi2EnterInitializationMode(c)
    lib.fmi2ExitInitializationMode(c)
    status = 0
    if p is not None:
        name, vr, tag, start = p
        # The twin sets the changed value and the start value back in one
        # call: the unit sees a parameter change (and resets alike) but
        # runs with the parameter as it was.
        v = (C.c_uint * 2)(vr, vr)
        n = 2 if twin else 1
        if tag == "Real":
            x = float(start); nx = changed(x, mode)
            status = lib.fmi2SetReal(c, v, n, (C.c_double * 2)(nx, x))
        elif tag == "Integer":
            status = lib.fmi2SetInteger(c, v, n, (C.c_int * 2)((int(start) + 1, -1000000, 1000000, 0)[mode], int(start)))
        else:
            b = 1 if start == "true" else 0
            status = lib.fmi2SetBoolean(c, v, n, (C.c_int * 2)(1 - b, b))
    out = []
    t = 0.0
    buf = (C.c_double * NR)()
    n = int(round(stop / h))
    for k in range(n):
        s = lib.fmi2DoStep(c, t, h, 1)
        if s > 1:
            out.append(("fail", k)); break
        t += h
        lib.fmi2GetReal(c, rvr, NR, buf)
        out.append(list(buf))
    lib.fmi2FreeInstance(c)
    return status, out

def score(a, b):
    if len(a) != len(b): return float("inf")
    m = 0.0
    for ra, rb in zip(a, b):
        if isinstance(ra, tuple) or isinstance(rb, tuple):
            if ra != rb: return float("inf")
            continue
        for i, (x, y) in enumerate(zip(ra, rb)):
            if x == y or (math.isnan(x) and math.isnan(y)): continue
            if math.isnan(x) or math.isnan(y): return float("inf")
            m = max(m, abs(x - y) / (SCALE[i] + 1e-12))
    return m

def differs(a, b):
    if len(a) != len(b): return True
    for ra, rb in zip(a, b):
        if isinstance(ra, tuple) or isinstance(rb, tuple):
            if ra != rb: return True
            continue
        for x, y in zip(ra, rb):
            if not (x == y or (math.isnan(x) and math.isnan(y))): return True
    return False

if __name__ == "__main__":
    base = run(None)[1]
    again = run(None)[1]
    assert not differs(base, again), "runs not reproducible"
    SCALE = [max(abs(r[i]) for r in base if not isinstance(r, tuple)) for i in range(NR)]
    def one(p):
        res = []
        for mode in range(4 if p[2] == "Real" else (4 if p[2] == "Integer" else 1)):
            st, o = run(p, False, mode)
            res.append((st, score(run(p, True, mode)[1], o)))
        return p[0], p[1], res
    with ProcessPoolExecutor(int(sys.argv[4]) if len(sys.argv) > 4 else 3) as ex:
        for name, vr, res in ex.map(one, params):
            taken = [e for st, e in res if st == 0]
            verdict = "EFFECT" if any(e > 0 for e in taken) else ("NONE" if taken else "REFUSED")
            print("%s\t%d\t%s\t%s" % (verdict, vr, name, " ".join("%d:%.2g" % r for r in res)), flush=True)

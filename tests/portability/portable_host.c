/* A minimal FMI 2.0 host that needs nothing but the C library, so that it
 * runs in a root holding only glibc beside the unit. It opens the unit,
 * simulates a short run in Model Exchange (explicit Euler on a fixed grid,
 * with time and step events) or Co-Simulation (fixed communication steps),
 * and writes time, states (Model Exchange) and the requested reals at every
 * step, as hexadecimal floating point, so that runs compare to the bit.
 *
 * portable_host UNIT GUID RESOURCE_URI me|cs STOP STEP STATES OUTPUT
 *                [set VR VALUE]... [get VR]... [preload LIBRARY]...
 * Exit status 0 on success, 1 when a call fails, 2 on a bad command line. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi2/fmi2_types.h"

#define MAX_VALUES 64

static void logger(fmi2ComponentEnvironment env, fmi2String instance, fmi2Status status, fmi2String category,
                   fmi2String message, ...) {
    va_list args;
    (void)env;
    va_start(args, message);
    fprintf(stderr, "[%s %d %s] ", instance ? instance : "", (int)status, category ? category : "");
    vfprintf(stderr, message, args);
    fputc('\n', stderr);
    va_end(args);
}

static void *library;

static void *function(const char *name) {
    void *f = dlsym(library, name);
    if (f == NULL) {
        fprintf(stderr, "the unit lacks %s\n", name);
        exit(1);
    }
    return f;
}

static void check(fmi2Status status, const char *call) {
    if (status > fmi2Warning) {
        fprintf(stderr, "%s returned %d\n", call, (int)status);
        exit(1);
    }
}

#define CALL(name, ...) check(((name##TYPE *)function(#name))(__VA_ARGS__), #name)

static unsigned long parseReference(const char *text) { return strtoul(text, NULL, 0); }

int main(int argc, char **argv) {
    if (argc < 9) {
        fprintf(stderr, "usage: %s UNIT GUID RESOURCE_URI me|cs STOP STEP STATES OUTPUT [set VR VALUE]... "
                        "[get VR]... [preload LIBRARY]...\n", argv[0]);
        return 2;
    }
    const char *unit = argv[1], *guid = argv[2], *resources = argv[3];
    int modelExchange = strcmp(argv[4], "me") == 0;
    double stop = atof(argv[5]), step = atof(argv[6]);
    size_t states = (size_t)atoi(argv[7]);
    const char *outputName = argv[8];
    fmi2ValueReference setRefs[MAX_VALUES], getRefs[MAX_VALUES];
    fmi2Real setValues[MAX_VALUES];
    size_t sets = 0, gets = 0;
    for (int i = 9; i < argc; ++i) {
        if (strcmp(argv[i], "set") == 0 && i + 2 < argc && sets < MAX_VALUES) {
            setRefs[sets] = (fmi2ValueReference)parseReference(argv[i + 1]);
            setValues[sets++] = atof(argv[i + 2]);
            i += 2;
        } else if (strcmp(argv[i], "get") == 0 && i + 1 < argc && gets < MAX_VALUES) {
            getRefs[gets++] = (fmi2ValueReference)parseReference(argv[++i]);
        } else if (strcmp(argv[i], "preload") == 0 && i + 1 < argc) {
            /* A library the host process already has, visible to everything
             * loaded after it. */
            if (dlopen(argv[++i], RTLD_NOW | RTLD_GLOBAL) == NULL) {
                fprintf(stderr, "cannot preload %s: %s\n", argv[i], dlerror());
                return 1;
            }
        } else {
            fprintf(stderr, "bad argument %s\n", argv[i]);
            return 2;
        }
    }
    if (states > MAX_VALUES || step <= 0 || stop <= 0) {
        fprintf(stderr, "bad STOP, STEP or STATES\n");
        return 2;
    }
    FILE *output = fopen(outputName, "w");
    if (output == NULL) {
        fprintf(stderr, "cannot write %s\n", outputName);
        return 1;
    }
    library = dlopen(unit, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot open the unit: %s\n", dlerror());
        return 1;
    }

    fmi2CallbackFunctions callbacks = {logger, calloc, free, NULL, NULL};
    fmi2Component c = ((fmi2InstantiateTYPE *)function("fmi2Instantiate"))(
        "portable", modelExchange ? fmi2ModelExchange : fmi2CoSimulation, guid, resources, &callbacks, fmi2False,
        fmi2False);
    if (c == NULL) {
        fprintf(stderr, "fmi2Instantiate failed\n");
        return 1;
    }
    CALL(fmi2SetupExperiment, c, fmi2False, 0.0, 0.0, fmi2True, stop);
    if (sets > 0) CALL(fmi2SetReal, c, setRefs, sets, setValues);
    CALL(fmi2EnterInitializationMode, c);
    CALL(fmi2ExitInitializationMode, c);

    fmi2Real x[MAX_VALUES], dx[MAX_VALUES], y[MAX_VALUES];
    fmi2EventInfo info;
    memset(&info, 0, sizeof info);
    if (modelExchange) {
        info.newDiscreteStatesNeeded = fmi2True;
        while (info.newDiscreteStatesNeeded && !info.terminateSimulation) CALL(fmi2NewDiscreteStates, c, &info);
        CALL(fmi2EnterContinuousTimeMode, c);
    }
    long count = (long)(stop / step + 0.5);
    for (long k = 0; k <= count; ++k) {
        double t = k * step;
        if (k > 0) {
            double from = (k - 1) * step;
            if (modelExchange) {
                CALL(fmi2GetContinuousStates, c, x, states);
                CALL(fmi2GetDerivatives, c, dx, states);
                for (size_t i = 0; i < states; ++i) x[i] += step * dx[i];
                CALL(fmi2SetTime, c, t);
                CALL(fmi2SetContinuousStates, c, x, states);
                fmi2Boolean enterEventMode = fmi2False, terminate = fmi2False;
                CALL(fmi2CompletedIntegratorStep, c, fmi2True, &enterEventMode, &terminate);
                if (info.nextEventTimeDefined && t >= info.nextEventTime) enterEventMode = fmi2True;
                if (enterEventMode) {
                    CALL(fmi2EnterEventMode, c);
                    info.newDiscreteStatesNeeded = fmi2True;
                    while (info.newDiscreteStatesNeeded && !info.terminateSimulation)
                        CALL(fmi2NewDiscreteStates, c, &info);
                    CALL(fmi2EnterContinuousTimeMode, c);
                }
            } else {
                CALL(fmi2DoStep, c, from, step, fmi2True);
            }
        }
        fprintf(output, "%a", t);
        if (modelExchange) {
            CALL(fmi2GetContinuousStates, c, x, states);
            for (size_t i = 0; i < states; ++i) fprintf(output, " %a", x[i]);
        }
        if (gets > 0) CALL(fmi2GetReal, c, getRefs, gets, y);
        for (size_t i = 0; i < gets; ++i) fprintf(output, " %a", y[i]);
        fputc('\n', output);
    }
    CALL(fmi2Terminate, c);
    ((fmi2FreeInstanceTYPE *)function("fmi2FreeInstance"))(c);
    if (fclose(output) != 0) {
        fprintf(stderr, "cannot write %s\n", outputName);
        return 1;
    }
    return 0;
}

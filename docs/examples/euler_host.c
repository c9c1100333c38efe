/* A small Model Exchange host with a fixed-step explicit Euler integrator, as
 * a simple host would have: it shows what a host does around the FMI calls
 * (events, inputs, the unit's messages) and how small a step Korbisan2 needs
 * from such an integrator (docs/host-authors.md).
 *
 *     cc -O2 -Iinclude -o out/euler_host docs/examples/euler_host.c -ldl
 *     out/euler_host build/fmus/Korbisan2 data/outdoor_temperature_day1_60s.csv 0.05 86400
 *
 * UNIT is an unpacked .fmu folder; INPUT.csv has a header "time,NAME" and
 * gives the input NAME, linear between its rows. Each step goes from t to
 * t + STEP, or to the unit's next time event when that comes first; a state
 * event (an event indicator that changed its sign over the step) or a step
 * event is handled at the step's end. Exit status 0 when the run reaches
 * STOP, 1 at the first call the unit answers with more than fmi2Warning, 2
 * on a bad command line or unit folder. Plain C, needing only the C library
 * and include/fmi2/fmi2_types.h. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi2/fmi2_types.h"

/* ---- the model description, read as far as this host needs it ---------- */

typedef struct {
    char kind; /* 'r', 'i', 'b' or 's', as in the unit's "#r123#" */
    fmi2ValueReference reference;
    char *name;
} Variable;

static Variable *variables;
static size_t variableCount;

static char *readFile(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = malloc((size_t)size + 1);
    if (text != NULL && fread(text, 1, (size_t)size, f) != (size_t)size) {
        free(text);
        text = NULL;
    }
    if (text != NULL) text[size] = '\0';
    fclose(f);
    return text;
}

/* The value of attribute `name` in the tag that starts at `tag`, or NULL. */
static char *attribute(const char *tag, const char *name) {
    const char *end = strchr(tag, '>');
    size_t length = strlen(name);
    for (const char *p = strstr(tag, name); p != NULL && p < end; p = strstr(p + 1, name)) {
        if (p[-1] != ' ' && p[-1] != '\n' && p[-1] != '\t') continue;
        if (strncmp(p + length, "=\"", 2) != 0) continue;
        const char *value = p + length + 2, *close = strchr(value, '"');
        char *copy = malloc((size_t)(close - value) + 1);
        memcpy(copy, value, (size_t)(close - value));
        copy[close - value] = '\0';
        return copy;
    }
    return NULL;
}

static char kindOf(const char *element) {
    if (strncmp(element, "<Real", 5) == 0) return 'r';
    if (strncmp(element, "<Integer", 8) == 0 || strncmp(element, "<Enumeration", 12) == 0) return 'i';
    if (strncmp(element, "<Boolean", 8) == 0) return 'b';
    if (strncmp(element, "<String", 7) == 0) return 's';
    return '?';
}

static void readVariables(const char *description) {
    for (const char *p = strstr(description, "<ScalarVariable"); p != NULL; p = strstr(p + 1, "<ScalarVariable"))
        ++variableCount;
    variables = calloc(variableCount, sizeof *variables);
    size_t n = 0;
    for (const char *p = strstr(description, "<ScalarVariable"); p != NULL; p = strstr(p + 1, "<ScalarVariable")) {
        char *reference = attribute(p, "valueReference");
        const char *type = strchr(strchr(p, '>'), '<');
        variables[n].kind = kindOf(type);
        variables[n].reference = (fmi2ValueReference)strtoul(reference ? reference : "0", NULL, 10);
        variables[n++].name = attribute(p, "name");
        free(reference);
    }
}

static const Variable *variableNamed(const char *name) {
    for (size_t i = 0; i < variableCount; ++i)
        if (variables[i].name != NULL && strcmp(variables[i].name, name) == 0) return &variables[i];
    return NULL;
}

static const char *nameOf(char kind, fmi2ValueReference reference) {
    for (size_t i = 0; i < variableCount; ++i)
        if (variables[i].kind == kind && variables[i].reference == reference) return variables[i].name;
    return NULL;
}

/* ---- the unit's messages -------------------------------------------------- */

/* The unit names variables as "#r<value reference>#" (#i, #b, #s for the
 * other types) and writes a '#' of its own text as "##": the host puts the
 * variable's name in their place. */
static void logger(fmi2ComponentEnvironment environment, fmi2String instance, fmi2Status status,
                   fmi2String category, fmi2String message, ...) {
    char text[4096];
    va_list args;
    va_start(args, message);
    vsnprintf(text, sizeof text, message, args);
    va_end(args);
    (void)environment;
    (void)category;
    fprintf(stderr, "[%d] %s: ", (int)status, instance);
    for (const char *p = text; *p != '\0'; ++p) {
        if (p[0] == '#' && p[1] == '#') {
            fputc('#', stderr);
            ++p;
            continue;
        }
        if (p[0] == '#' && p[1] != '\0') {
            char *end;
            unsigned long reference = strtoul(p + 2, &end, 10);
            const char *name = end > p + 2 && *end == '#' ? nameOf(p[1], (fmi2ValueReference)reference) : NULL;
            if (name != NULL) {
                fputs(name, stderr);
                p = end;
                continue;
            }
        }
        fputc(*p, stderr);
    }
    fputc('\n', stderr);
}

/* ---- the input ------------------------------------------------------------ */

static double *rowTimes, *rowValues;
static size_t rowCount;

static int readInput(const char *path, char *name, size_t nameSize) {
    FILE *f = fopen(path, "r");
    if (f == NULL) return 0;
    char line[512];
    if (fgets(line, sizeof line, f) == NULL || strncmp(line, "time,", 5) != 0) return 0;
    snprintf(name, nameSize, "%s", line + 5);
    name[strcspn(name, "\r\n")] = '\0';
    size_t room = 1024;
    rowTimes = malloc(room * sizeof *rowTimes);
    rowValues = malloc(room * sizeof *rowValues);
    while (fgets(line, sizeof line, f) != NULL) {
        if (rowCount == room) {
            room *= 2;
            rowTimes = realloc(rowTimes, room * sizeof *rowTimes);
            rowValues = realloc(rowValues, room * sizeof *rowValues);
        }
        if (sscanf(line, "%lf,%lf", &rowTimes[rowCount], &rowValues[rowCount]) == 2) ++rowCount;
    }
    fclose(f);
    return rowCount > 0;
}

static double inputAt(double time) {
    if (time <= rowTimes[0]) return rowValues[0];
    if (time >= rowTimes[rowCount - 1]) return rowValues[rowCount - 1];
    size_t low = 0, high = rowCount - 1;
    while (high - low > 1) {
        size_t middle = (low + high) / 2;
        if (rowTimes[middle] <= time) low = middle;
        else high = middle;
    }
    return rowValues[low] +
           (time - rowTimes[low]) * (rowValues[high] - rowValues[low]) / (rowTimes[high] - rowTimes[low]);
}

/* ---- the run ---------------------------------------------------------------- */

static void *library;
static double t;

static void *function(const char *name) {
    void *f = dlsym(library, name);
    if (f == NULL) {
        fprintf(stderr, "the unit lacks %s\n", name);
        exit(2);
    }
    return f;
}

static void check(fmi2Status status, const char *call) {
    if (status <= fmi2Warning) return;
    printf("failed: %s answered %d at t = %.17g\n", call, (int)status, t);
    exit(1);
}

#define CALL(name, ...) check(((name##TYPE *)function(#name))(__VA_ARGS__), #name)

static void eventIteration(fmi2Component c, fmi2EventInfo *info) {
    info->newDiscreteStatesNeeded = fmi2True;
    while (info->newDiscreteStatesNeeded && !info->terminateSimulation) CALL(fmi2NewDiscreteStates, c, info);
}

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s UNIT_FOLDER INPUT.csv STEP STOP\n", argv[0]);
        return 2;
    }
    const char *folder = argv[1];
    const double step = atof(argv[3]), stop = atof(argv[4]);
    char path[4096], inputName[512];
    snprintf(path, sizeof path, "%s/modelDescription.xml", folder);
    char *description = readFile(path);
    const char *unitTag = description ? strstr(description, "<fmiModelDescription") : NULL;
    const char *meTag = description ? strstr(description, "<ModelExchange") : NULL;
    const char *derivatives = description ? strstr(description, "<Derivatives>") : NULL;
    if (unitTag == NULL || meTag == NULL || derivatives == NULL || step <= 0 || stop <= 0) {
        fprintf(stderr, "%s is no unpacked unit with Model Exchange, or STEP or STOP is not above 0\n", folder);
        return 2;
    }
    readVariables(description);
    char *guid = attribute(unitTag, "guid"), *identifier = attribute(meTag, "modelIdentifier");
    char *indicators = attribute(unitTag, "numberOfEventIndicators");
    size_t nz = indicators ? strtoul(indicators, NULL, 10) : 0, nx = 0;
    const char *derivativesEnd = strstr(derivatives, "</Derivatives>");
    for (const char *p = strstr(derivatives, "<Unknown"); p != NULL && p < derivativesEnd; p = strstr(p + 1, "<Unknown"))
        ++nx;
    if (!readInput(argv[2], inputName, sizeof inputName) || variableNamed(inputName) == NULL) {
        fprintf(stderr, "%s: no header time,NAME with an input of the unit, or no rows\n", argv[2]);
        return 2;
    }
    const fmi2ValueReference input = variableNamed(inputName)->reference;

    snprintf(path, sizeof path, "%s/binaries/linux64/%s.so", folder, identifier);
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    char resources[4200], *absolute = realpath(folder, NULL);
    snprintf(resources, sizeof resources, "file://%s/resources", absolute ? absolute : folder);
    fmi2CallbackFunctions callbacks = {logger, calloc, free, NULL, NULL};
    fmi2Component c = ((fmi2InstantiateTYPE *)function("fmi2Instantiate"))(
        "euler", fmi2ModelExchange, guid, resources, &callbacks, fmi2False, fmi2False);
    if (c == NULL) return 1;

    double u = inputAt(0);
    CALL(fmi2SetupExperiment, c, fmi2False, 0.0, 0.0, fmi2True, stop);
    CALL(fmi2SetReal, c, &input, 1, &u);
    CALL(fmi2EnterInitializationMode, c);
    CALL(fmi2ExitInitializationMode, c);
    fmi2EventInfo info;
    memset(&info, 0, sizeof info);
    eventIteration(c, &info);
    CALL(fmi2EnterContinuousTimeMode, c);

    double *x = calloc(nx + 1, sizeof *x), *dx = calloc(nx + 1, sizeof *dx);
    double *z = calloc(nz + 1, sizeof *z), *zBefore = calloc(nz + 1, sizeof *zBefore);
    CALL(fmi2GetContinuousStates, c, x, nx);
    CALL(fmi2GetEventIndicators, c, zBefore, nz);
    long steps = 0, events = 0;
    while (t < stop && !info.terminateSimulation) {
        double next = t + step < stop ? t + step : stop;
        if (info.nextEventTimeDefined && info.nextEventTime > t && info.nextEventTime < next) next = info.nextEventTime;
        CALL(fmi2GetDerivatives, c, dx, nx);
        for (size_t i = 0; i < nx; ++i) x[i] += (next - t) * dx[i];
        t = next;
        ++steps;
        u = inputAt(t);
        CALL(fmi2SetTime, c, t);
        CALL(fmi2SetReal, c, &input, 1, &u);
        CALL(fmi2SetContinuousStates, c, x, nx);
        CALL(fmi2GetEventIndicators, c, z, nz);
        int stateEvent = 0;
        for (size_t i = 0; i < nz; ++i) stateEvent |= (z[i] > 0) != (zBefore[i] > 0);
        fmi2Boolean stepEvent = fmi2False, terminate = fmi2False;
        CALL(fmi2CompletedIntegratorStep, c, fmi2True, &stepEvent, &terminate);
        if (terminate) break;
        memcpy(zBefore, z, nz * sizeof *z);
        const int timeEvent = info.nextEventTimeDefined && t >= info.nextEventTime;
        if (!(timeEvent || stateEvent || stepEvent)) continue;
        ++events;
        CALL(fmi2EnterEventMode, c);
        eventIteration(c, &info);
        if (info.terminateSimulation) break;
        CALL(fmi2EnterContinuousTimeMode, c);
        CALL(fmi2GetContinuousStates, c, x, nx);
        CALL(fmi2GetEventIndicators, c, zBefore, nz);
    }
    printf("completed: t = %.17g after %ld steps and %ld events\n", t, steps, events);
    CALL(fmi2Terminate, c);
    ((fmi2FreeInstanceTYPE *)function("fmi2FreeInstance"))(c);
    free(x);
    free(dx);
    free(z);
    free(zBefore);
    free(absolute);
    free(guid);
    free(identifier);
    free(indicators);
    free(description);
    dlclose(library);
    return 0;
}

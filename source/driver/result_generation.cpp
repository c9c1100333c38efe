// Internal result generation: a ring of buffered samples written row by row
// into a trajectory file.
//
// The file holds the signals "Time", the parameters "p[k]" (data_1: two
// rows, at the start and the stop time), and the states "x[k]", their
// derivatives "der(x[k])", outputs "y[k]", inputs "u[k]" and auxiliaries
// "w[k]" (data_2: one row per sample, grown while the simulation runs so that
// the file is readable at every moment).
#include "driver/result_generation.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/trajectory_file.h"
#include "driver/fmu_instance.h"
#include "support/c_locale.h"

namespace {

struct ResultSample {
    double time;
    double *DP, *X, *F, *Y, *U, *W;
};

std::atomic<int> setupCount{0};

}  // namespace

struct ResultWriter {
    // trajectory file
    Atrajectory traj;
    AmatPutFile file;
    int32_t fileOpen;
    char *fileName;
    int32_t rowColumns;     // columns of data_2
    float *row;             // one row of data_2
    // ring of samples
    ResultSample **ring;    // RESULT_RING_SLOTS slot records
    int32_t first;          // oldest sample held
    int32_t next;           // slot of the next sample
    int32_t held;           // samples held
    int32_t slotsWithArrays;
    double newest;          // time of the newest sample held
    double lastWritten;     // time of the last sample written to the file
    double lastWarned;      // last-written time when the duplicate warning was given
    int32_t bufferFullWarned;
    int64_t outputPoints;   // Co-Simulation output points counted
};

namespace {

const char *nameOf(FmuInstance *c) { return c->instanceName ? c->instanceName : ""; }

void *hostAlloc(FmuInstance *c, size_t n, size_t size) {
    if (n == 0) n = 1;
    return c->functions && c->functions->allocateMemory ? c->functions->allocateMemory(n, size) : std::calloc(n, size);
}

void hostFree(FmuInstance *c, void *p) {
    if (!p) return;
    if (c->functions && c->functions->freeMemory) c->functions->freeMemory(p);
    else std::free(p);
}

bool giveArrays(FmuInstance *c, ResultSample *s) {
    s->DP = static_cast<double *>(hostAlloc(c, c->nDP, sizeof(double)));
    s->X = static_cast<double *>(hostAlloc(c, c->nX, sizeof(double)));
    s->F = static_cast<double *>(hostAlloc(c, c->nX, sizeof(double)));
    s->Y = static_cast<double *>(hostAlloc(c, c->nY, sizeof(double)));
    s->U = static_cast<double *>(hostAlloc(c, c->nU, sizeof(double)));
    s->W = static_cast<double *>(hostAlloc(c, c->nW, sizeof(double)));
    return s->DP && s->X && s->F && s->Y && s->U && s->W;
}

void freeArrays(FmuInstance *c, ResultSample *s) {
    for (double **p : {&s->DP, &s->X, &s->F, &s->Y, &s->U, &s->W}) {
        hostFree(c, *p);
        *p = nullptr;
    }
}

// Gives the next 64 slots their arrays. The ring is full when this is
// called, so its samples are first rotated to start at slot 0 and the new
// slots follow the newest.
bool extendResultRing(FmuInstance *c, ResultWriter *w) {
    if (w->slotsWithArrays >= RESULT_RING_SLOTS) return false;
    int32_t from = w->slotsWithArrays, to = from + RESULT_RING_CHUNK;
    for (int32_t k = from; k < to; ++k) {
        if (!giveArrays(c, w->ring[k])) {
            for (int32_t j = from; j <= k; ++j) freeArrays(c, w->ring[j]);
            return false;
        }
    }
    std::rotate(w->ring, w->ring + w->first, w->ring + from);
    w->first = 0;
    w->next = w->held;
    w->slotsWithArrays = to;
    return true;
}

// Ring positions run over the slots that have arrays.
int32_t ringSize(const ResultWriter *w) { return w->slotsWithArrays; }

// The file stores 4-byte reals: values beyond their range become infinite.
float toFloat(double x) {
    if (std::isfinite(x) && std::fabs(x) > FLT_MAX) return x > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(x);
}

void writeSample(FmuInstance *c, ResultWriter *w, const ResultSample *s) {
    float *row = w->row;
    int32_t k = 0;
    row[k++] = toFloat(s->time);
    for (uint64_t i = 0; i < c->nX; ++i) row[k++] = toFloat(s->X[i]);
    for (uint64_t i = 0; i < c->nX; ++i) row[k++] = toFloat(s->F[i]);
    for (uint64_t i = 0; i < c->nY; ++i) row[k++] = toFloat(s->Y[i]);
    for (uint64_t i = 0; i < c->nU; ++i) row[k++] = toFloat(s->U[i]);
    for (uint64_t i = 0; i < c->nW; ++i) row[k++] = toFloat(s->W[i]);
    if (w->fileOpen && atrajPutRow(&w->file, row) != 0)
        instanceLog(c, nameOf(c), fmi2Warning, "", "Result generation: %s", amatErrorMessage());
    w->lastWritten = s->time;
}

// Writes the n oldest samples.
void writeOldest(FmuInstance *c, ResultWriter *w, int32_t n) {
    if (n > w->held) n = w->held;
    for (int32_t k = 0; k < n; ++k) {
        writeSample(c, w, w->ring[w->first]);
        w->first = (w->first + 1) % ringSize(w);
        w->held -= 1;
    }
    if (w->held == 0) w->first = w->next = 0;
}

void flushResultChunk(FmuInstance *c, ResultWriter *w) { writeOldest(c, w, RESULT_RING_CHUNK); }

void copyResultSample(FmuInstance *c, ResultWriter *w, double t) {
    ResultSample *s = w->ring[w->next];
    s->time = t;
    std::memcpy(s->DP, c->DP, sizeof(double) * c->nDP);
    std::memcpy(s->X, c->X, sizeof(double) * c->nX);
    std::memcpy(s->F, c->F, sizeof(double) * c->nX);
    std::memcpy(s->Y, c->Y, sizeof(double) * c->nY);
    std::memcpy(s->U, c->U, sizeof(double) * c->nU);
    std::memcpy(s->W, c->W, sizeof(double) * c->nW);
    w->next = (w->next + 1) % ringSize(w);
    w->held += 1;
    w->newest = t;
}

char *heapText(const std::string &s) { return strdup(s.c_str()); }

// The result file's name: the instance name with characters that file
// systems or tools refuse replaced by '_', followed by "_internal"; set-ups
// after the first in the process are numbered.
bool resultFileNameFor(FmuInstance *c, int earlier, std::string *out) {
    std::string base = nameOf(c);
    for (char &ch : base)
        if (std::strchr(" \"()*,./:;<=>?[\\]|", ch) && ch != '\0') ch = '_';
    base = base.empty() ? "dres_internal" : base + "_internal";
    char name[300];
    int n;
    if (c->modelData && earlier > 0) n = snprintf_C(name, sizeof name, "%s%d.mat", base.c_str(), earlier + 1);
    else n = snprintf_C(name, sizeof name, "%s.mat", base.c_str());
    if (n < 0 || n >= 256) return false;
    for (char *p = name; *p; ++p)
        if (*p == '/') *p = '_';
    *out = name;
    return true;
}

// Fills the name, description and dataInfo matrices and data_1.
bool describeSignals(FmuInstance *c, ResultWriter *w) {
    struct Signal {
        std::string name, description;
        int32_t info[4];
    };
    std::vector<Signal> signals;
    signals.push_back({"Time", "Time in seconds", {0, 1, 0, -1}});
    for (uint64_t i = 0; i < c->nDP; ++i)
        signals.push_back({"p[" + std::to_string(i + 1) + "]", "parameter", {1, (int32_t)i + 2, 0, 0}});
    int32_t column = 2;
    auto add = [&](const char *prefix, const char *suffix, uint64_t n, const char *what) {
        for (uint64_t i = 0; i < n; ++i)
            signals.push_back({prefix + std::to_string(i + 1) + suffix, what, {2, column++, 0, -1}});
    };
    add("x[", "]", c->nX, "state");
    add("der(x[", "])", c->nX, "derivative of state");
    add("y[", "]", c->nY, "output");
    add("u[", "]", c->nU, "input");
    add("w[", "]", c->nW, "auxiliary");
    w->rowColumns = column - 1;

    int32_t n = (int32_t)signals.size();
    char **names = static_cast<char **>(std::calloc((size_t)n, sizeof(char *)));
    char **descriptions = static_cast<char **>(std::calloc((size_t)n, sizeof(char *)));
    int32_t *info = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * 4 * (size_t)n));
    // Handed to the trajectory at once so that its release frees them.
    amatSetMatrix(w->traj.name.name, n, 0, charMatrix, names, &w->traj.name);
    amatSetMatrix(w->traj.description.name, n, 0, charMatrix, descriptions, &w->traj.description);
    amatSetMatrix(w->traj.info.name, n, 4, integerMatrix, info, &w->traj.info);
    if (!names || !descriptions || !info) return false;
    for (int32_t k = 0; k < n; ++k) {
        names[k] = heapText(signals[k].name);
        descriptions[k] = heapText(signals[k].description);
        if (!names[k] || !descriptions[k]) return false;
        for (int j = 0; j < 4; ++j) info[k + j * n] = signals[k].info[j];
    }
    // data_1: the parameters at the start and the stop time.
    int32_t columns1 = 1 + (int32_t)c->nDP;
    float *block = static_cast<float *>(std::malloc(sizeof(float) * 2 * (size_t)columns1));
    amatSetMatrix(w->traj.data[0].name, 2, columns1, realMatrix, block, &w->traj.data[0]);
    if (!block) return false;
    block[0] = toFloat(c->time);
    block[1] = toFloat(c->stopTimeDefined ? c->stopTime : c->time);
    for (int32_t j = 1; j < columns1; ++j) block[2 * j] = block[2 * j + 1] = toFloat(c->DP[j - 1]);
    w->traj.data[1].ncol = w->rowColumns;
    w->traj.data[1].type = realMatrix;
    w->row = static_cast<float *>(std::calloc((size_t)w->rowColumns, sizeof(float)));
    return w->row != nullptr;
}

void releaseWriter(FmuInstance *c) {
    ResultWriter *w = c->resultWriter;
    if (!w) return;
    if (w->fileOpen) amatPutClose(&w->file);
    if (w->ring) {
        for (int32_t k = 0; k < RESULT_RING_SLOTS; ++k) {
            if (!w->ring[k]) continue;
            if (k < w->slotsWithArrays) freeArrays(c, w->ring[k]);
            hostFree(c, w->ring[k]);
        }
        hostFree(c, w->ring);
    }
    atrajFree(&w->traj);
    std::free(w->row);
    std::free(w->fileName);
    hostFree(c, w);
    c->resultWriter = nullptr;
}

void switchOff(FmuInstance *c, const char *format, const char *argument) {
    instanceLog(c, nameOf(c), fmi2Warning, "", format, argument);
    releaseWriter(c);
    c->resultGeneration = 0;
}

}  // namespace

void setupResultGeneration(FmuInstance *c) {
    if (!c || c->resultWriter) return;
    int earlier = setupCount.fetch_add(1);
    instanceLog(c, nameOf(c), fmi2OK, "", "%s", "Setting up result generation");
    ResultWriter *w = static_cast<ResultWriter *>(hostAlloc(c, 1, sizeof(ResultWriter)));
    if (!w) {
        instanceLog(c, nameOf(c), fmi2Warning, "", "%s", "Failed to setup result generation, skipping it");
        c->resultGeneration = 0;
        return;
    }
    std::memset(w, 0, sizeof *w);
    c->resultWriter = w;
    bool ok = atrajInit(&w->traj, 2, 0) == 0;
    w->ring = ok ? static_cast<ResultSample **>(hostAlloc(c, RESULT_RING_SLOTS, sizeof(ResultSample *))) : nullptr;
    ok = ok && w->ring;
    for (int32_t k = 0; ok && k < RESULT_RING_SLOTS; ++k) {
        w->ring[k] = static_cast<ResultSample *>(hostAlloc(c, 1, sizeof(ResultSample)));
        if (!w->ring[k]) ok = false;
        else std::memset(w->ring[k], 0, sizeof(ResultSample));
    }
    for (int32_t k = 0; ok && k < RESULT_RING_CHUNK; ++k) {
        if (!giveArrays(c, w->ring[k])) {
            for (int32_t j = 0; j <= k; ++j) freeArrays(c, w->ring[j]);
            ok = false;
        }
    }
    if (ok) w->slotsWithArrays = RESULT_RING_CHUNK;
    ok = ok && describeSignals(c, w);
    std::string fileName;
    if (ok && !resultFileNameFor(c, earlier, &fileName)) ok = false;
    if (!ok) {
        switchOff(c, "%s", "Failed to setup result generation, skipping it");
        return;
    }
    w->fileName = strdup(fileName.c_str());
    // A result file that cannot be created costs the results, not the
    // host's process.
    if (!w->fileName || atrajPutOpen(w->fileName, &w->traj, 1, 1, &w->file) != 0) {
        switchOff(c, "Failed to open result %s", fileName.c_str());
        return;
    }
    w->fileOpen = 1;
    w->newest = w->lastWritten = w->lastWarned = -1;
    c->nextOutputTime = c->time;
    storeResultSample(c, 1);
}

void storeResultSample(FmuInstance *c, int forced) {
    if (!c || !c->resultWriter) return;
    ResultWriter *w = c->resultWriter;
    double t = c->time;
    if (t < w->lastWritten || (t == w->lastWritten && !forced)) {
        if (w->lastWritten > w->lastWarned) {
            instanceLog(c, nameOf(c), fmi2Warning, "",
                        "%s: duplicate sample point at t = %.4f (and others at t < %f) neglected.",
                        "Result generation:", t, w->lastWritten);
            w->lastWarned = w->lastWritten;
        }
        return;
    }
    // A step that was rejected and repeated: drop what lies after t.
    while (w->held > 0 && t < w->newest) {
        w->next = (w->next - 1 + ringSize(w)) % ringSize(w);
        w->held -= 1;
        w->newest = w->held > 0 ? w->ring[(w->next - 1 + ringSize(w)) % ringSize(w)]->time : w->lastWritten;
    }
    if (w->held == 0) w->first = w->next = 0;
    double interval = c->DUSER ? c->DUSER[DUSER_OUTPUT_INTERVAL] : 0;
    if (c->fmuType == fmi2CoSimulation) {
        if (interval > 0) {
            if (t >= c->nextOutputTime) {
                // The point after t: a time many intervals past the count
                // (a run that starts late) sets the count by division, so
                // the count is not walked up to it an interval at a time.
                // The quotient may round up to a point that still lies after
                // t (t = 1.7, interval 0.1: 17, and 17 * 0.1 > 1.7), so the
                // walk starts one below it. It takes a step or two: one
                // past the quotient, one more where t lies on a point or the
                // quotient rounded down past one; up to four where counts
                // beyond 2^53 share a double. From 2^62 on no count is set,
                // and the bound keeps the walk short: no point after t is
                // reached there, and the run keeps its communication points.
                const double passed = std::floor(t / interval);
                if (passed - 1 > (double)w->outputPoints && passed < 0x1p62)
                    w->outputPoints = (int64_t)passed - 1;
                c->nextOutputTime = (double)++w->outputPoints * interval;
                for (int more = 0; c->nextOutputTime <= t && more < 4; ++more)
                    c->nextOutputTime = (double)++w->outputPoints * interval;
            } else if (!forced) {
                return;
            }
        } else {
            // Without an output interval every sample offered is kept and
            // the integrator keeps its own targets.
            w->outputPoints += 1;
            c->nextOutputTime = 1e100;
        }
    } else if (!forced && t < w->newest + interval / 10) {
        return;
    }
    if (w->held == w->slotsWithArrays) {
        if (w->slotsWithArrays == RESULT_RING_SLOTS) {
            if (c->fmuType == fmi2CoSimulation && !w->bufferFullWarned) {
                double until = w->ring[(w->first + RESULT_RING_CHUNK - 1) % ringSize(w)]->time;
                instanceLog(c, nameOf(c), fmi2Warning, "",
                            "%s: buffer full at t = %.4f, forcing file output for interval t = %.4f ... %.4f. To avoid "
                            "this for FMI 2, set SetFMUStatePriorToCurrentPoint = fmiTrue in fmiDoStep. Will not warn "
                            "about this again.",
                            "Result generation", t, w->ring[w->first]->time, until);
                w->bufferFullWarned = 1;
            }
            flushResultChunk(c, w);
        } else if (!extendResultRing(c, w)) {
            double until = w->ring[(w->first + RESULT_RING_CHUNK - 1) % ringSize(w)]->time;
            instanceLog(c, nameOf(c), fmi2Warning, "",
                        "%s: buffer extension failed at t = %.4f, forcing file output for interval t = %.4f ... %.4f",
                        "Result generation", t, w->ring[w->first]->time, until);
            flushResultChunk(c, w);
        }
    }
    copyResultSample(c, w, t);
}

void flushResultSamples(FmuInstance *c) {
    if (!c || !c->resultWriter) return;
    writeOldest(c, c->resultWriter, c->resultWriter->held);
}

void finishResultGeneration(FmuInstance *c) {
    if (!c || !c->resultWriter) return;
    ResultWriter *w = c->resultWriter;
    if (c->time > w->newest && c->time > w->lastWritten) storeResultSample(c, 1);
    flushResultSamples(c);
    if (w->fileOpen) {
        w->fileOpen = 0;
        if (atrajPutClose(&w->file, &w->traj, 1) != 0)
            instanceLog(c, nameOf(c), fmi2Warning, "", "Result generation: %s", amatErrorMessage());
    }
    releaseWriter(c);
    c->nextOutputTime = 1e100;
}

int resultSamplesHeld(const FmuInstance *c) { return c && c->resultWriter ? c->resultWriter->held : 0; }
int resultSlotsWithArrays(const FmuInstance *c) { return c && c->resultWriter ? c->resultWriter->slotsWithArrays : 0; }
const char *resultFileName(const FmuInstance *c) { return c && c->resultWriter ? c->resultWriter->fileName : nullptr; }

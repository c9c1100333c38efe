// The process's own allocator fails at the n-th allocation inside a unit's
// life (the run-time's operator new and the integrator's malloc included),
// for every n a whole life reaches: instantiate, set up, initialise, step or
// evaluate, save, serialise, restore and free FMU states, reset, initialise
// again, terminate and free. No exception and no signal may leave the unit:
// every call answers a valid status, and the heap is as before.
//
// The allocator is replaced for the whole test program (this file defines
// malloc and its relatives); it fails only while a life is armed.
#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_units.h"
#ifdef VEX_WITH_MODEL_UNITS
#include "korbisan2_variables.h"
#include "model_units.h"
#include "state_image_host.h"
#include "vantrel_variables.h"
#endif
#include "vex/value_reference.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// Allocations left before the one that fails; negative: none fails. Counts
// only while armed, so the test's own bookkeeping is never refused.
std::atomic<long> countdown{-1};
std::atomic<long> allocations{0};
std::atomic<bool> armed{false};
// When set, every allocation after the one that failed fails too (memory
// that stays exhausted).
std::atomic<bool> exhausted{false};

bool failNow() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    allocations.fetch_add(1, std::memory_order_relaxed);
    const long left = countdown.load(std::memory_order_relaxed);
    if (left == -1 && exhausted.load(std::memory_order_relaxed)) return true;
    if (left < 0) return false;
    return countdown.fetch_sub(1, std::memory_order_relaxed) == 0;
}

// The dynamic loader's code, found before any test runs. Its allocations (a
// thread's block of a unit's thread-local data, made at the thread's first
// use of it) end the process when they fail, as the C library decides: no
// unit can answer for them, so the allocator never refuses them.
struct CodeRange {
    uintptr_t begin = 0, end = 0;
};
const CodeRange loaderCode = [] {
    CodeRange range;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_name == nullptr || std::string(info->dlpi_name).find("/ld-linux") == std::string::npos)
                return 0;
            auto *r = static_cast<CodeRange *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                const uintptr_t from = info->dlpi_addr + ph.p_vaddr, to = from + ph.p_memsz;
                if (r->begin == 0 || from < r->begin) r->begin = from;
                if (to > r->end) r->end = to;
            }
            return 1;
        },
        &range);
    return range;
}();

// When set, only the host's allocateMemory (hostAllocate) fails; the
// process's allocator serves every other block.
std::atomic<bool> hostMemoryOnly{false};

// Whether the allocation called from `caller` is refused.
bool refused(void *caller) {
    if (hostMemoryOnly.load(std::memory_order_relaxed)) return false;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= loaderCode.begin && at < loaderCode.end) return false;
    return failNow();
}

// Blocks handed out and not yet given back, by anyone in the process.
std::atomic<long> liveBlocks{0};

void *counted(void *p) {
    if (p != nullptr) liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

}   // namespace

extern "C" {
void *malloc(size_t n) { return refused(__builtin_return_address(0)) ? nullptr : counted(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) {
    return refused(__builtin_return_address(0)) ? nullptr : counted(__libc_calloc(n, size));
}
void *realloc(void *p, size_t n) {
    if (p == nullptr) return refused(__builtin_return_address(0)) ? nullptr : counted(__libc_malloc(n));
    if (n == 0) {
        free(p);
        return nullptr;
    }
    return refused(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, n);
}
void free(void *p) {
    if (p != nullptr) liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    __libc_free(p);
}
void *aligned_alloc(size_t alignment, size_t n) {
    return refused(__builtin_return_address(0)) ? nullptr : counted(__libc_memalign(alignment, n));
}
void *memalign(size_t alignment, size_t n) {
    return refused(__builtin_return_address(0)) ? nullptr : counted(__libc_memalign(alignment, n));
}
int posix_memalign(void **p, size_t alignment, size_t n) {
    if (refused(__builtin_return_address(0))) return ENOMEM;
    *p = counted(__libc_memalign(alignment, n));
    return *p != nullptr ? 0 : ENOMEM;
}
}

namespace {

struct UnitCase {
    std::string label;
    std::string path;
    fmi2Type type;
};

struct Life {
    std::vector<std::pair<const char *, fmi2Status>> calls;
};

// One life of an instance; the allocation failAt (counted from 0 while
// armed) fails, or none when failAt is negative.
// The host of this test allocates nothing of its own while the unit runs:
// a message is dropped, blocks come from calloc (which counts and fails too).
// The logger keeps only the most severe status it was handed while armed.
std::atomic<int> worstMessage{fmi2OK};
void silentLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status status, fmi2String, fmi2String, ...) {
    if (armed.load(std::memory_order_relaxed) && status > worstMessage.load(std::memory_order_relaxed))
        worstMessage = status;
}
// The host's allocateMemory, which fails in its turn when only the host's
// memory runs out.
void *hostAllocate(size_t n, size_t size) {
    if (hostMemoryOnly.load(std::memory_order_relaxed) && failNow()) return nullptr;
    return calloc(n, size);
}
const fmi2CallbackFunctions kCallbacks = {silentLogger, hostAllocate, free, nullptr, nullptr};

// Counts (and fails) only the allocations made inside the unit's calls.
template <class Call>
auto inUnit(Call call) {
    armed = true;
    auto result = call();
    armed = false;
    return result;
}

Life liveOnce(const FmiUnit &unit, const std::string &guid, fmi2Type type, long failAt) {
    Life life;
    life.calls.reserve(32);
    auto record = [&](const char *what, fmi2Status s) { life.calls.emplace_back(what, s); };
    allocations = 0;
    countdown = failAt;
    fmi2Component c =
        inUnit([&] { return unit.fmi2Instantiate("malloc", type, guid.c_str(), nullptr, &kCallbacks, 0, 0); });
    if (c != nullptr) {
        const bool cs = type == fmi2CoSimulation;
        record("fmi2SetupExperiment", inUnit([&] { return unit.fmi2SetupExperiment(c, cs, 1e-6, 0, 0, 0); }));
        record("fmi2EnterInitializationMode", inUnit([&] { return unit.fmi2EnterInitializationMode(c); }));
        record("fmi2ExitInitializationMode", inUnit([&] { return unit.fmi2ExitInitializationMode(c); }));
        if (cs) {
            record("fmi2DoStep", inUnit([&] { return unit.fmi2DoStep(c, 0, 0.01, 1); }));
        } else {
            fmi2EventInfo info{};
            record("fmi2NewDiscreteStates", inUnit([&] { return unit.fmi2NewDiscreteStates(c, &info); }));
            record("fmi2EnterContinuousTimeMode", inUnit([&] { return unit.fmi2EnterContinuousTimeMode(c); }));
            // One derivative is read through the getter, which evaluates them
            // all (the array function would need the unit's count).
            double dx = 0;
            const fmi2ValueReference derivative = encodeReference(KIND_DERIVATIVE, 0, LEVEL_DERIVATIVE);
            record("fmi2GetReal", inUnit([&] { return unit.fmi2GetReal(c, &derivative, 1, &dx); }));
            record("fmi2SetTime", inUnit([&] { return unit.fmi2SetTime(c, 0.01); }));
        }
        fmi2FMUstate saved = nullptr, copy = nullptr;
        record("fmi2GetFMUstate", inUnit([&] { return unit.fmi2GetFMUstate(c, &saved); }));
        size_t size = 0;
        if (saved != nullptr)
            record("fmi2SerializedFMUstateSize",
                   inUnit([&] { return unit.fmi2SerializedFMUstateSize(c, saved, &size); }));
        std::vector<fmi2Byte> bytes(size);
        if (size > 0) {
            record("fmi2SerializeFMUstate",
                   inUnit([&] { return unit.fmi2SerializeFMUstate(c, saved, bytes.data(), size); }));
            record("fmi2DeSerializeFMUstate",
                   inUnit([&] { return unit.fmi2DeSerializeFMUstate(c, bytes.data(), size, &copy); }));
        }
        if (cs) record("fmi2DoStep", inUnit([&] { return unit.fmi2DoStep(c, 0.01, 0.01, 1); }));
        if (copy != nullptr) record("fmi2SetFMUstate", inUnit([&] { return unit.fmi2SetFMUstate(c, copy); }));
        if (saved != nullptr) record("fmi2FreeFMUstate", inUnit([&] { return unit.fmi2FreeFMUstate(c, &saved); }));
        if (copy != nullptr) record("fmi2FreeFMUstate", inUnit([&] { return unit.fmi2FreeFMUstate(c, &copy); }));
        record("fmi2Reset", inUnit([&] { return unit.fmi2Reset(c); }));
        record("fmi2EnterInitializationMode", inUnit([&] { return unit.fmi2EnterInitializationMode(c); }));
        record("fmi2ExitInitializationMode", inUnit([&] { return unit.fmi2ExitInitializationMode(c); }));
        record("fmi2Terminate", inUnit([&] { return unit.fmi2Terminate(c); }));
        inUnit([&] {
            unit.fmi2FreeInstance(c);
            return 0;
        });
    }
    return life;
}

// What is written to the process's standard output and error while `call`
// runs: both go to one temporary file meanwhile.
template <class Call>
std::string standardStreamsOf(Call call) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    if (capture == nullptr) return "(no temporary file)";
    const int savedOut = dup(1), savedError = dup(2);
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedError, 2);
    close(savedOut);
    close(savedError);
    std::string text;
    std::rewind(capture);
    for (int ch; (ch = std::fgetc(capture)) != EOF;) text += static_cast<char>(ch);
    std::fclose(capture);
    return text;
}

// Runs the life once for every allocation it makes, that allocation failing.
// No abort (an exception out of the unit), no signal, only valid answers;
// and every block allocated in the failed life is given back. One sweep
// makes both checks: a block kept at one failure point is reported, and
// the answers of the points after it are still checked.
class FailingMalloc : public ::testing::TestWithParam<UnitCase> {};

TEST_P(FailingMalloc, EveryFailurePointAnswersAValidStatusAndGivesBackEveryBlock) {
    const UnitCase &u = GetParam();
    FmiUnit unit;
    std::string error;
    ASSERT_TRUE(unit.load(u.path, error)) << error;
    const std::string guid = discoverGuid(unit);
    // A clean life first: it counts the allocations, and it makes what is
    // made once per process (templates, tables read once) before blocks
    // are counted.
    Life clean = liveOnce(unit, guid, u.type, -1);
    const long total = allocations.load();
    for (const auto &[what, status] : clean.calls) ASSERT_LE(status, fmi2Warning) << what;
    ASSERT_GT(total, 10);
    liveOnce(unit, guid, u.type, -1);
    const long before = liveBlocks.load();
    long firstKept = -1, kept = 0;
    for (long k = 0; k < total; ++k) {
        {
            // The test's own blocks of this life are given back at the end
            // of this scope, before the blocks are counted.
            Life life;
            const std::string written = standardStreamsOf([&] { life = liveOnce(unit, guid, u.type, k); });
            for (const auto &[what, status] : life.calls)
                ASSERT_TRUE(status >= fmi2OK && status <= fmi2Error) << what << " at failing allocation " << k;
            // Whatever fails, the unit says it through the host's logger
            // only, also when CVodeCreate cannot have the block that would
            // hold the unit's handler.
            ASSERT_EQ(written, "") << "at failing allocation " << k;
        }
        if (firstKept < 0 && liveBlocks.load() != before) {
            firstKept = k;
            kept = liveBlocks.load() - before;
        }
    }
    EXPECT_EQ(firstKept, -1) << kept << " blocks not given back after failing allocation " << firstKept << " of "
                             << total;
    unit.unload();
}

// An allocation that fails inside an evaluation is out of memory, which no
// other point cures: the call answers fmi2Error and ends the instance, never
// fmi2Discard ("try another point"); nor does the unit end its host when the
// memory stays exhausted after the failure (every error it then reports
// must do without allocating). The first evaluation on a thread of the
// host's that the unit has not seen yet makes the thread's context and work
// memory, so the call runs on a new thread, and each of its allocations
// fails in turn. A failed context is survived (the thread takes a
// fallback); a failed work memory ends the instance. The cases are those
// whose evaluation uses work memory (the Model Exchange derivatives of the
// two smaller models use none).
class FailingMallocInEvaluation : public ::testing::TestWithParam<UnitCase> {};

TEST_P(FailingMallocInEvaluation, OutOfMemoryEndsTheInstance) {
    const UnitCase &u = GetParam();
    FmiUnit unit;
    std::string error;
    ASSERT_TRUE(unit.load(u.path, error)) << error;
    const std::string guid = discoverGuid(unit);
    const bool cs = u.type == fmi2CoSimulation;
    for (const bool staysExhausted : {false, true}) {
        SCOPED_TRACE(staysExhausted ? "memory stays exhausted" : "one allocation fails");
        exhausted = staysExhausted;
        int ended = 0;
        for (long k = 0; k < 1000; ++k) {
            fmi2Component c = unit.fmi2Instantiate("oom", u.type, guid.c_str(), nullptr, &kCallbacks, 0, 0);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(unit.fmi2SetupExperiment(c, cs, 1e-6, 0, 0, 0), fmi2OK);
            ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
            ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK);
            if (!cs) {
                fmi2EventInfo info{};
                ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK);
                ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
                ASSERT_EQ(unit.fmi2SetTime(c, 0.01), fmi2OK);
            }
            fmi2Status status = fmi2OK;
            std::thread([&] {
                allocations = 0;
                countdown = k;
                status = inUnit([&] {
                    // The getter of one derivative evaluates them all.
                    double dx = 0;
                    const fmi2ValueReference derivative = encodeReference(KIND_DERIVATIVE, 0, LEVEL_DERIVATIVE);
                    return cs ? unit.fmi2DoStep(c, 0, 0.01, fmi2True) : unit.fmi2GetReal(c, &derivative, 1, &dx);
                });
            }).join();
            const bool reached = allocations.load() > k;
            countdown = -1;
            EXPECT_TRUE(status <= fmi2Warning || status == fmi2Error) << status << " at failing allocation " << k;
            if (status == fmi2Error) {
                ++ended;
                // Ended: a call that would carry the run on is refused.
                EXPECT_EQ(cs ? unit.fmi2DoStep(c, 0, 0.01, fmi2True) : unit.fmi2SetTime(c, 0.02), fmi2Error)
                    << "at failing allocation " << k;
            }
            unit.fmi2FreeInstance(c);
            if (!reached) break;   // past the last allocation of the call
        }
        EXPECT_GT(ended, 0) << "no failing allocation ended the instance";
    }
    exhausted = false;
    unit.unload();
}

#ifdef VEX_WITH_MODEL_UNITS
// A restore whose allocations fail one at a time: fmi2SetFMUstate of a
// state (its image deserialised beforehand), or fmi2DeSerializeFMUstate
// itself, into an instance that was only instantiated, one that was reset
// after a run, and one in a run of its own; the state saved in a run or after
// its end (fmi2Terminate); the process's allocator failing, or only the
// host's allocateMemory. A call that fails leaves the instance as it was: it
// runs on exactly as a twin that never got the call (an instance that was
// only instantiated is initialised and run). A call that succeeds in spite of
// the failure (a text emitted at once instead of collected) is restored
// whole: it runs on (or, for a state of an ended run, reads) as a twin whose
// call succeeded, and it said nothing at fmi2Error. A deserialisation that
// fails hands out no state.
enum class Target { Fresh, Reset, Running };
enum class RestoreCall { SetFMUstate, DeSerialize };
enum class SavedIn { Run, EndedRun };
enum class Failing { Malloc, HostMemory };

struct RestoreCase {
    std::string label;
    std::string unit;
    fmi2Type type;
    Target target;
    RestoreCall call;
    SavedIn saved;
    Failing failing;
};

void PrintTo(const RestoreCase &k, std::ostream *os) { *os << k.label; }

struct RestoreRun {
    size_t states;
    double h;           // the step of a run (communication step, or explicit Euler step)
    int steps;          // steps run after the call
};

RestoreRun restoreRunOf(const std::string &unitName, fmi2Type type) {
    const bool cs = type == fmi2CoSimulation;
    if (unitName == "Korbisan2") return {static_cast<size_t>(korbisan2::kStateCount), cs ? 60.0 : 0.02, 3};
    return {static_cast<size_t>(vantrel::kStateCount), cs ? 0.01 : 1e-3, 5};
}

// Instances of one unit as a case wants them (its `unit`, `type` and
// `target`), run by fixed steps, so that twins can be compared.
template <class Case>
class TwinRuns : public ::testing::TestWithParam<Case> {
protected:
    const Case &param = this->GetParam();
    FmiUnit unit;
    std::string guid;
    RestoreRun r = restoreRunOf(param.unit, param.type);

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(unit.load(modelUnit(param.unit).library, error)) << error;
        guid = discoverGuid(unit);
    }
    void TearDown() override {
        hostMemoryOnly = false;
        unit.unload();
    }
    fmi2Component instantiate() {
        fmi2Component c = unit.fmi2Instantiate("restore", param.type, guid.c_str(), nullptr, &kCallbacks, 0, 0);
        if (c != nullptr) {
            EXPECT_EQ(unit.fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        }
        return c;
    }
    // Initialisation, and Model Exchange into continuous-time mode.
    void begin(fmi2Component c, double &t) {
        t = 0;
        ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK);
        if (param.type == fmi2CoSimulation) return;
        fmi2EventInfo info{};
        do ASSERT_EQ(unit.fmi2NewDiscreteStates(c, &info), fmi2OK);
        while (info.newDiscreteStatesNeeded);
        ASSERT_EQ(unit.fmi2EnterContinuousTimeMode(c), fmi2OK);
    }
    // n steps of h: fmi2DoStep, or explicit Euler without events.
    void step(fmi2Component c, double &t, int n, double h) {
        std::vector<double> x(r.states), dx(r.states);
        for (int k = 0; k < n; ++k) {
            if (param.type == fmi2CoSimulation) {
                ASSERT_EQ(unit.fmi2DoStep(c, t, h, fmi2True), fmi2OK) << "at t = " << t;
            } else {
                ASSERT_EQ(unit.fmi2GetContinuousStates(c, x.data(), r.states), fmi2OK);
                ASSERT_EQ(unit.fmi2GetDerivatives(c, dx.data(), r.states), fmi2OK);
                for (size_t i = 0; i < r.states; ++i) x[i] += h * dx[i];
                ASSERT_EQ(unit.fmi2SetTime(c, t + h), fmi2OK);
                ASSERT_EQ(unit.fmi2SetContinuousStates(c, x.data(), r.states), fmi2OK);
            }
            t += h;
        }
    }
    // The target as the case wants it; `t` is its time, `started` whether
    // it is in a run.
    fmi2Component target(double &t, bool &started) {
        fmi2Component c = instantiate();
        EXPECT_NE(c, nullptr);
        t = 0;
        started = false;
        if (c == nullptr || param.target == Target::Fresh) return c;
        begin(c, t);
        // A run of its own: half steps.
        step(c, t, 3, r.h / 2);
        if (param.target == Target::Running) {
            started = true;
            return c;
        }
        EXPECT_EQ(unit.fmi2Reset(c), fmi2OK);
        EXPECT_EQ(unit.fmi2SetupExperiment(c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        t = 0;
        return c;
    }
    // The states and the derivatives, and the time.
    std::vector<double> observe(fmi2Component c, double t) {
        std::vector<fmi2ValueReference> refs;
        for (size_t i = 0; i < r.states; ++i)
            refs.push_back(encodeReference(KIND_STATE, static_cast<uint32_t>(i), LEVEL_STATE));
        for (size_t i = 0; i < r.states; ++i)
            refs.push_back(encodeReference(KIND_DERIVATIVE, static_cast<uint32_t>(i), LEVEL_DERIVATIVE));
        std::vector<double> x(refs.size() + 1, -12345);
        x[refs.size()] = t;
        EXPECT_EQ(unit.fmi2GetReal(c, refs.data(), refs.size(), x.data()), fmi2OK);
        return x;
    }
    // What follows the call: a target that is in no run begins one and runs
    // on; one that took the state of an ended run is read as it is.
    std::vector<double> runOn(fmi2Component c, double t, bool started, bool ended = false) {
        if (ended) return observe(c, t);
        if (!started) begin(c, t);
        step(c, t, r.steps, r.h);
        return observe(c, t);
    }
    // The run of a twin that never gets the call.
    std::vector<double> runWithoutCall() {
        double t = 0;
        bool started = false;
        fmi2Component twin = target(t, started);
        EXPECT_NE(twin, nullptr);
        if (twin == nullptr) return {};
        std::vector<double> run = runOn(twin, t, started);
        unit.fmi2FreeInstance(twin);
        return run;
    }
};

class FailingRestore : public TwinRuns<RestoreCase> {
protected:
    Bytes image;
    double savedAt = 0;

    void SetUp() override {
        TwinRuns::SetUp();
        ASSERT_FALSE(HasFailure());
        // The state: a run of two steps, ended when the case wants it.
        fmi2Component donor = instantiate();
        ASSERT_NE(donor, nullptr);
        double t = 0;
        begin(donor, t);
        step(donor, t, 2, r.h);
        savedAt = t;
        if (param.saved == SavedIn::EndedRun) {
            ASSERT_EQ(unit.fmi2Terminate(donor), fmi2OK);
        }
        fmi2FMUstate saved = nullptr;
        ASSERT_EQ(unit.fmi2GetFMUstate(donor, &saved), fmi2OK);
        image = serializeState(unit, donor, saved);
        ASSERT_EQ(unit.fmi2FreeFMUstate(donor, &saved), fmi2OK);
        unit.fmi2FreeInstance(donor);
        ASSERT_FALSE(image.empty());
    }

    // One target through the call, the allocation failAt of the call
    // failing (none when negative): the status, and what follows it.
    // `allocationsMade` counts the call's allocations, `worst` is the most
    // severe message it logged.
    fmi2Status throughCall(long failAt, std::vector<double> &after, long &allocationsMade, int &worst) {
        double t = 0;
        bool started = false;
        fmi2Component c = target(t, started);
        if (c == nullptr) return fmi2Fatal;
        fmi2FMUstate state = nullptr;
        if (param.call == RestoreCall::SetFMUstate) {
            EXPECT_EQ(unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &state), fmi2OK);
        }
        allocations = 0;
        countdown = failAt;
        worstMessage = fmi2OK;
        hostMemoryOnly = param.failing == Failing::HostMemory;
        const fmi2Status status = inUnit([&] {
            return param.call == RestoreCall::SetFMUstate
                       ? unit.fmi2SetFMUstate(c, state)
                       : unit.fmi2DeSerializeFMUstate(c, image.data(), image.size(), &state);
        });
        hostMemoryOnly = false;
        countdown = -1;
        allocationsMade = allocations.load();
        worst = worstMessage.load();
        if (param.call == RestoreCall::DeSerialize && status == fmi2Error) {
            EXPECT_EQ(state, nullptr) << "a failed deserialisation handed out a state";
        }
        const bool restored = param.call == RestoreCall::SetFMUstate && status <= fmi2Warning;
        after = runOn(c, restored ? savedAt : t, started || restored,
                      restored && param.saved == SavedIn::EndedRun);
        if (state != nullptr) {
            EXPECT_EQ(unit.fmi2FreeFMUstate(c, &state), fmi2OK);
        }
        unit.fmi2FreeInstance(c);
        return status;
    }
};

TEST_P(FailingRestore, AFailedRestoreLeavesTheInstanceRunningAsBefore) {
    // The twins: one that never gets the call, one whose call succeeds.
    const std::vector<double> withoutCall = runWithoutCall();
    ASSERT_FALSE(HasFailure());
    std::vector<double> withCall;
    long total = 0, unused = 0;
    int worst = fmi2OK;
    ASSERT_LE(throughCall(-1, withCall, total, worst), fmi2Warning);
    ASSERT_LT(worst, fmi2Error);
    ASSERT_FALSE(HasFailure());
    // A restore into an instance that holds all it needs (a running one
    // without table objects of another run) allocates nothing.
    if (total == 0) return;
    int failed = 0;
    for (long k = 0; k < total; ++k) {
        std::vector<double> after;
        const fmi2Status status = throughCall(k, after, unused, worst);
        ASSERT_TRUE(status <= fmi2Warning || status == fmi2Error) << status << " at failing allocation " << k;
        if (status == fmi2Error) ++failed;
        // An answer that says nothing failed comes with no error message.
        if (status <= fmi2Warning) {
            ASSERT_LT(worst, fmi2Error) << "an error was logged and the call answered " << status
                                        << " at failing allocation " << k << " of " << total;
        }
        const bool restored = param.call == RestoreCall::SetFMUstate && status <= fmi2Warning;
        ASSERT_EQ(after, restored ? withCall : withoutCall)
            << (status == fmi2Error ? "failed" : "succeeded") << " at failing allocation " << k << " of " << total;
    }
    EXPECT_GT(failed, 0) << "no failing allocation failed the call";
}

std::vector<RestoreCase> restoreCases() {
    std::vector<RestoreCase> list;
    for (const char *unitName : {"Vantrel", "Korbisan2"})
        for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation})
            for (Target target : {Target::Fresh, Target::Reset, Target::Running})
                for (RestoreCall call : {RestoreCall::SetFMUstate, RestoreCall::DeSerialize})
                    for (SavedIn saved : {SavedIn::Run, SavedIn::EndedRun})
                        for (Failing failing : {Failing::Malloc, Failing::HostMemory}) {
                            // An image is read alike whenever its run ended.
                            if (call == RestoreCall::DeSerialize && saved == SavedIn::EndedRun) continue;
                            const char *targetName = target == Target::Fresh   ? "Fresh"
                                                     : target == Target::Reset ? "Reset"
                                                                               : "Running";
                            list.push_back({std::string(unitName) + (type == fmi2CoSimulation ? "_CS_" : "_ME_") +
                                                targetName +
                                                (call == RestoreCall::SetFMUstate ? "_SetFMUstate" : "_DeSerialize") +
                                                (saved == SavedIn::EndedRun ? "_OfEndedRun" : "") +
                                                (failing == Failing::HostMemory ? "_HostMemory" : ""),
                                            unitName, type, target, call, saved, failing});
                        }
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, FailingRestore, ::testing::ValuesIn(restoreCases()),
                         [](const auto &info) { return info.param.label; });

// A save whose allocations fail one at a time: fmi2GetFMUstate of a new
// state in an instance that was only instantiated (the save makes the delay
// storage its initialisation would) and one in a run; the process's
// allocator failing, or only the host's allocateMemory. A save that fails
// answers fmi2Error, hands nothing out and leaves the host's state as it
// was; one that succeeds in spite of the failure said nothing at fmi2Error.
// Either way the instance runs on, with fmi2OK at every call, exactly as a
// twin that was never saved. A save over a state the host holds allocates
// nothing.
enum class SaveInto { NewState, HeldState };

struct SaveCase {
    std::string label;
    std::string unit;
    fmi2Type type;
    Target target;
    SaveInto into;
    Failing failing;
};

void PrintTo(const SaveCase &k, std::ostream *os) { *os << k.label; }

class FailingSave : public TwinRuns<SaveCase> {
protected:
    // One target through the save, the allocation failAt of the call failing
    // (none when negative): the status, and what follows it. `allocationsMade`
    // counts the call's allocations, `worst` is the most severe message it
    // logged.
    fmi2Status throughSave(long failAt, std::vector<double> &after, long &allocationsMade, int &worst) {
        double t = 0;
        bool started = false;
        fmi2Component c = target(t, started);
        if (c == nullptr) return fmi2Fatal;
        fmi2FMUstate held = nullptr;
        Bytes heldImage;
        if (param.into == SaveInto::HeldState) {
            EXPECT_EQ(unit.fmi2GetFMUstate(c, &held), fmi2OK);
            heldImage = serializeState(unit, c, held);
        }
        fmi2FMUstate state = held;
        allocations = 0;
        countdown = failAt;
        worstMessage = fmi2OK;
        hostMemoryOnly = param.failing == Failing::HostMemory;
        const fmi2Status status = inUnit([&] { return unit.fmi2GetFMUstate(c, &state); });
        hostMemoryOnly = false;
        countdown = -1;
        allocationsMade = allocations.load();
        worst = worstMessage.load();
        if (status == fmi2Error) {
            EXPECT_EQ(state, held) << "a failed save handed out a state";
            if (held != nullptr) {
                EXPECT_EQ(serializeState(unit, c, held), heldImage) << "a failed save changed the host's state";
            }
        }
        after = runOn(c, t, started);
        if (state != nullptr) {
            EXPECT_EQ(unit.fmi2FreeFMUstate(c, &state), fmi2OK);
        }
        unit.fmi2FreeInstance(c);
        return status;
    }
};

TEST_P(FailingSave, AFailedSaveLeavesTheInstanceRunningAsBefore) {
    const std::vector<double> withoutSave = runWithoutCall();
    ASSERT_FALSE(HasFailure());
    std::vector<double> withSave;
    long total = 0, unused = 0;
    int worst = fmi2OK;
    ASSERT_EQ(throughSave(-1, withSave, total, worst), fmi2OK);
    ASSERT_LT(worst, fmi2Error);
    ASSERT_EQ(withSave, withoutSave);
    ASSERT_FALSE(HasFailure());
    int failed = 0;
    for (long k = 0; k < total; ++k) {
        std::vector<double> after;
        const fmi2Status status = throughSave(k, after, unused, worst);
        ASSERT_TRUE(status == fmi2OK || status == fmi2Error) << status << " at failing allocation " << k;
        if (status == fmi2Error) ++failed;
        if (status == fmi2OK) {
            ASSERT_LT(worst, fmi2Error) << "an error was logged and the save answered fmi2OK at failing allocation "
                                        << k << " of " << total;
        }
        ASSERT_EQ(after, withoutSave) << (status == fmi2Error ? "failed" : "succeeded") << " at failing allocation "
                                      << k << " of " << total;
        ASSERT_FALSE(HasFailure()) << "at failing allocation " << k << " of " << total;
    }
    if (param.into == SaveInto::HeldState) {
        // The state the host holds has every block the instance's values
        // need: a save over it allocates nothing, and nothing can fail.
        EXPECT_EQ(total, 0);
    } else {
        EXPECT_GT(failed, 0) << "no failing allocation failed the save";
    }
}

std::vector<SaveCase> saveCases() {
    std::vector<SaveCase> list;
    for (const char *unitName : {"Vantrel", "Korbisan2"})
        for (fmi2Type type : {fmi2ModelExchange, fmi2CoSimulation})
            for (Target target : {Target::Fresh, Target::Running})
                for (SaveInto into : {SaveInto::NewState, SaveInto::HeldState})
                    for (Failing failing : {Failing::Malloc, Failing::HostMemory})
                        list.push_back({std::string(unitName) + (type == fmi2CoSimulation ? "_CS_" : "_ME_") +
                                            (target == Target::Fresh ? "Instantiated" : "Running") +
                                            (into == SaveInto::NewState ? "_NewState" : "_HeldState") +
                                            (failing == Failing::HostMemory ? "_HostMemory" : ""),
                                        unitName, type, target, into, failing});
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryAllocation, FailingSave, ::testing::ValuesIn(saveCases()),
                         [](const auto &info) { return info.param.label; });

// A tunable parameter set while a run is under way (in event mode, between
// two communication steps) is a valid call, and a valid call allocates
// nothing. Korbisan2 builds its table objects again from a parameter that
// changes, which needs memory: there the parameter is set to the value it
// has, which keeps the objects.
struct ParameterSetCase {
    std::string label;
    std::string unit;
    fmi2Type type;
    fmi2ValueReference parameter;
    double change;   // added to the parameter's value
};

void PrintTo(const ParameterSetCase &k, std::ostream *os) { *os << k.label; }

class ParameterSetInRun : public ::testing::TestWithParam<ParameterSetCase> {};

TEST_P(ParameterSetInRun, AllocatesNothing) {
    const ParameterSetCase &k = GetParam();
    FmiUnit unit;
    std::string error;
    ASSERT_TRUE(unit.load(modelUnit(k.unit).library, error)) << error;
    const std::string guid = discoverGuid(unit);
    const bool cs = k.type == fmi2CoSimulation;
    fmi2Component c = unit.fmi2Instantiate("set", k.type, guid.c_str(), nullptr, &kCallbacks, 0, 0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(unit.fmi2SetupExperiment(c, cs, 1e-6, 0, 0, 0), fmi2OK);
    ASSERT_EQ(unit.fmi2EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(unit.fmi2ExitInitializationMode(c), fmi2OK);
    if (cs) {
        ASSERT_EQ(unit.fmi2DoStep(c, 0, 0.01, fmi2True), fmi2OK);
    }
    double value = 0;
    ASSERT_EQ(unit.fmi2GetReal(c, &k.parameter, 1, &value), fmi2OK);
    value += k.change;
    allocations = 0;
    countdown = -1;
    EXPECT_EQ(inUnit([&] { return unit.fmi2SetReal(c, &k.parameter, 1, &value); }), fmi2OK);
    EXPECT_EQ(allocations.load(), 0);
    double read = 0;
    EXPECT_EQ(unit.fmi2GetReal(c, &k.parameter, 1, &read), fmi2OK);
    EXPECT_EQ(read, value);
    if (cs) {
        EXPECT_EQ(unit.fmi2DoStep(c, 0.01, 0.01, fmi2True), fmi2OK);
    }
    unit.fmi2FreeInstance(c);
    unit.unload();
}

const fmi2ValueReference kValveKv0 = encodeReference(KIND_PARAMETER, 13, LEVEL_PARAMETER);

INSTANTIATE_TEST_SUITE_P(
    Units, ParameterSetInRun,
    ::testing::Values(ParameterSetCase{"Vantrel_ME_changed", "Vantrel", fmi2ModelExchange, kValveKv0, 0.01},
                      ParameterSetCase{"Vantrel_CS_changed", "Vantrel", fmi2CoSimulation, kValveKv0, 0.01},
                      ParameterSetCase{"Korbisan2_ME_same", "Korbisan2", fmi2ModelExchange, korbisan2::DP_16, 0},
                      ParameterSetCase{"Korbisan2_CS_same", "Korbisan2", fmi2CoSimulation, korbisan2::DP_16, 0}),
    [](const auto &info) { return info.param.label; });
#endif

std::vector<UnitCase> units(fmi2Type type) {
    const std::string suffix = type == fmi2CoSimulation ? "_CS" : "_ME";
    std::vector<UnitCase> list = {{"TestUnitA" + suffix, kUnitA, type}};
#ifdef VEX_WITH_MODEL_UNITS
    for (const char *name : {"Vantrel", "Korbisan2"}) list.push_back({name + suffix, modelUnit(name).library, type});
#endif
    return list;
}

std::vector<UnitCase> evaluatingUnits() {
    std::vector<UnitCase> list = units(fmi2CoSimulation);
#ifdef VEX_WITH_MODEL_UNITS
    list.push_back({"Korbisan2_ME", modelUnit("Korbisan2").library, fmi2ModelExchange});
#endif
    return list;
}

INSTANTIATE_TEST_SUITE_P(WorkMemory, FailingMallocInEvaluation, ::testing::ValuesIn(evaluatingUnits()),
                         [](const auto &info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(ModelExchange, FailingMalloc, ::testing::ValuesIn(units(fmi2ModelExchange)),
                         [](const auto &info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(CoSimulation, FailingMalloc, ::testing::ValuesIn(units(fmi2CoSimulation)),
                         [](const auto &info) { return info.param.label; });

}   // namespace

/*
 * Helpers that the benchmarks share. They read "--name value" pairs, open a unit from a bare
 * library, an unpacked folder or an .fmu archive, and collect value references from the unit's
 * model description. They interpolate one CSV input column, drive a Co-Simulation instance to a
 * time, and parse solver counters out of the log lines an FmiHost collected. loadUnit fills the
 * reference map that referenceOf later consults. coSimulationAt returns an instance that is still
 * running, or nullptr.
 */
#include "bench_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "fmu_archive.h"
#include "host_callbacks.h"
#include "model_description.h"
#include "reference_data.h"
#include "unit_loader.h"

namespace fs = std::filesystem;

bool readOptionPairs(int argc, char **argv,
                     const std::function<bool(const std::string &name, const std::string &value)> &take) {
    // Each pass takes two arguments. A trailing name with no value makes the next test fail, e.g.
    // "prog --a 1 --b" fails at i = 3.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        if (!take(name, argv[++i])) return false;
    }
    return true;
}

namespace {

// The model description beside a library that lies in an unpacked .fmu
// (<folder>/binaries/<platform>/<name>.so), or "".
std::string descriptionAround(const fs::path &library) {
    const fs::path platform = library.parent_path();
    // For <root>/binaries/linux64/x.so, the platform folder's parent must be named "binaries".
    // Otherwise there is no description, and the references stay untouched.
    if (platform.parent_path().filename() != "binaries") return "";
    const fs::path description = platform.parent_path().parent_path() / "modelDescription.xml";
    return fs::is_regular_file(description) ? description.string() : "";
}

}  // namespace

bool loadUnit(FmiUnit &api, const std::string &path, std::string &guid,
              std::map<std::string, fmi2ValueReference> *references) {
    std::string library, error;
    // An archive's files are needed only until the library is open.
    std::unique_ptr<vexsim::TemporaryDirectory> unpacked;
    try {
        fs::path root;
        if (fs::is_directory(path)) {
            root = fs::absolute(path);
        } else if (fs::path(path).extension() == ".fmu") {
            unpacked = std::make_unique<vexsim::TemporaryDirectory>();
            vexsim::extractZip(path, unpacked->path());
            root = unpacked->path();
        } else {
            library = fs::absolute(path).string();
        }
        const std::string description =
            root.empty() ? descriptionAround(library) : (root / "modelDescription.xml").string();
        if (!description.empty()) {
            const vexsim::ModelDescription md = vexsim::readModelDescription(description);
            if (library.empty()) {
                std::string why;
                // Only the linux64 binary is looked for inside a folder or archive.
                library = vexsim::libraryInside(root.string(), "binaries/linux64/" + md.csModelIdentifier + ".so", why);
                if (library.empty()) throw std::runtime_error("the unit " + why);
            }
            // Names already in the map are overwritten, not cleared first.
            if (references != nullptr)
                for (const vexsim::Variable &v : md.variables) (*references)[v.name] = v.valueReference;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), e.what());
        return false;
    }
    if (!api.load(library, error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), error.c_str());
        return false;
    }
    guid = discoverGuid(api);
    return true;
}

bool referenceOf(const std::map<std::string, fmi2ValueReference> &references, const std::string &name,
                 fmi2ValueReference known, fmi2ValueReference &reference) {
    // An empty map stands for "no description". A description with no variables also lands here
    // and takes `known`.
    if (references.empty()) {
        reference = known;
        return true;
    }
    const auto found = references.find(name);
    if (found == references.end()) {
        std::fprintf(stderr, "the unit has no variable %s\n", name.c_str());
        return false;
    }
    reference = found->second;
    return true;
}

double InputSeries::at(double t) const {
    if (times.empty()) return 0;
    if (t <= times.front()) return values.front();
    if (t >= times.back()) return values.back();
    // upper_bound finds the first row after t, so k is the row t starts. Example: times {0,10,20},
    // values {1,3,5}, t = 15 gives k = 1, w = 0.5 and 4. At t = 10, w = 0 and the value is 3.
    const size_t k = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    const double w = (t - times[k]) / (times[k + 1] - times[k]);
    return values[k] + w * (values[k + 1] - values[k]);
}

double InputSeries::slopeAt(double t) const {
    // At the last row time there is no interval left to start, so the slope is 0.
    if (times.size() < 2 || t < times.front() || t >= times.back()) return 0;
    const size_t k = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    return (values[k + 1] - values[k]) / (times[k + 1] - times[k]);
}

bool readInputSeries(const std::string &path, InputSeries &series) {
    CsvTable table;
    std::string error;
    // Needs a time column and at least one more; further columns are ignored. The message says "no
    // rows" whenever readCsv gave no error text.
    if (!readCsv(path, table, error) || table.rows.empty() || table.names.size() < 2) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.empty() ? "no rows" : error.c_str());
        return false;
    }
    for (const auto &row : table.rows) {
        // Times must rise strictly, so at() and slopeAt() never divide by zero. Rows read before a
        // failure stay in `series`.
        if (!series.times.empty() && row[0] <= series.times.back()) {
            std::fprintf(stderr, "%s: times do not increase at %g\n", path.c_str(), row[0]);
            return false;
        }
        series.times.push_back(row[0]);
        series.values.push_back(row[1]);
    }
    return true;
}

fmi2Component coSimulationAt(const FmiUnit &api, const std::string &guid, const char *name, const FmiHost &host,
                             const std::vector<std::pair<fmi2ValueReference, double>> &starts, double at,
                             double step, const std::function<bool(fmi2Component, double)> &beforeStep) {
    fmi2Component c = api.fmi2Instantiate(name, fmi2CoSimulation, guid.c_str(), nullptr, host.callbacks(), 0, 0);
    if (!c) return nullptr;
    // Tolerance 1e-6, start 0 and no stop time. From here `running` short-circuits, so no call
    // follows the first failure.
    bool running = api.fmi2SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2False, 0) == fmi2OK;
    for (const auto &[reference, value] : starts)
        running = running && api.fmi2SetReal(c, &reference, 1, &value) == fmi2OK;
    running = running && api.fmi2EnterInitializationMode(c) == fmi2OK && api.fmi2ExitInitializationMode(c) == fmi2OK;
    // t is summed, not derived from a count, and steps run while t < at. Example: at = 1 and step
    // = 0.3 step from 0, 0.3, 0.6 and 0.9, ending at 1.2.
    for (double t = 0; running && t < at; t += step)
        running = (!beforeStep || beforeStep(c, t)) && api.fmi2DoStep(c, t, step, fmi2True) == fmi2OK;
    if (!running) {
        // A failed instance is freed without fmi2Terminate.
        api.fmi2FreeInstance(c);
        return nullptr;
    }
    return c;
}

double wallSeconds() {
    // The steady clock's epoch is unspecified, so only differences between two calls mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool runCommand(const std::string &command) {
    const int rc = std::system(command.c_str());
    // -1 means the shell could not be started. A child killed by a signal is not WIFEXITED and
    // counts as failure.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

long countAfter(const std::string &text, const std::string &label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    // The first colon at or after the label's start is taken. atol skips spaces and gives 0 when
    // no digits follow.
    at = text.find(':', at);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 1);
}

SolverWork coSimulationWork(const FmiHost &host) {
    SolverWork w;
    const std::string stats = host.firstContaining("Sundials CVode Statistics"),
                      events = host.firstContaining("Event count");
    const long f = countAfter(stats, "Number of f function evaluations");
    const long fj = countAfter(events, "Number of f evaluations for Jacobians");
    // Jacobian right-hand sides come from the event block and are added only when positive. A
    // missing f count makes the whole figure -1.
    w.rhs = f < 0 ? -1 : f + (fj > 0 ? fj : 0);
    w.steps = countAfter(stats, "Number of internal steps");
    w.jacobians = countAfter(stats, "Number of Jacobian-evaluations (direct)");
    const long te = countAfter(events, "Number of time events"), se = countAfter(events, "Number of state events"),
               pe = countAfter(events, "Number of step events");
    // Whether events is -1 depends on the time-event count alone.
    w.events = te < 0 ? -1 : te + se + pe;
    w.restarts = countAfter(events, "Number of integrator restarts");
    w.factorisations = countAfter(events, "Number of LU factorisations");
    w.errorTestFailures = countAfter(events, "Number of error test failures");
    w.jacobiansReused = countAfter(events, "Number of Jacobians reused at restarts");
    w.crossings = countAfter(stats, "Number of g function evaluations");
    return w;
}

void printUnitErrors(const FmiHost &host) {
    for (const LogLine &e : host.snapshot())
        if (e.status != fmi2OK) std::fprintf(stderr, "unit: %s\n", e.message.c_str());
}

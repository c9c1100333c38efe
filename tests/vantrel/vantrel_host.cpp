#include "vantrel_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class F>
bool resolve(void *library, const char *name, F &target, std::string &error) {
    target = reinterpret_cast<F>(dlsym(library, name));
    if (target == nullptr && error.empty()) error = std::string("missing export ") + name;
    return target != nullptr;
}

extern "C" void hostLogger(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status, fmi2String category,
                           fmi2String message, ...) {
    char text[8192];
    va_list arguments;
    va_start(arguments, message);
    std::vsnprintf(text, sizeof text, message ? message : "", arguments);
    va_end(arguments);
    HostLog *log = static_cast<HostLog *>(environment);
    if (log == nullptr) return;
    std::lock_guard<std::mutex> guard(log->lock);
    log->records.push_back({status, category ? category : "", text});
}

std::string text(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (value == nullptr) return "";
    std::string result(reinterpret_cast<char *>(value));
    xmlFree(value);
    return result;
}

bool named(xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

std::map<std::string, std::string> attributesOf(xmlNode *node) {
    std::map<std::string, std::string> result;
    for (xmlAttr *a = node->properties; a; a = a->next) {
        const char *name = reinterpret_cast<const char *>(a->name);
        result[name] = text(node, name);
    }
    return result;
}

std::vector<int> unknownIndices(xmlNode *list) {
    std::vector<int> result;
    for (xmlNode *u = list->children; u; u = u->next)
        if (named(u, "Unknown")) result.push_back(std::atoi(text(u, "index").c_str()));
    return result;
}

}  // namespace

const Fmi2Functions &loadUnit(const std::string &path, std::string &error) {
    static std::mutex lock;
    static std::map<std::string, Fmi2Functions> loaded;
    std::lock_guard<std::mutex> guard(lock);
    error.clear();
    auto found = loaded.find(path);
    if (found != loaded.end()) return found->second;
    Fmi2Functions f;
    f.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (f.library == nullptr) {
        error = dlerror();
        static Fmi2Functions none;
        return none;
    }
    resolve(f.library, "fmi2Instantiate", f.instantiate, error);
    resolve(f.library, "fmi2FreeInstance", f.freeInstance, error);
    resolve(f.library, "fmi2SetupExperiment", f.setupExperiment, error);
    resolve(f.library, "fmi2EnterInitializationMode", f.enterInitializationMode, error);
    resolve(f.library, "fmi2ExitInitializationMode", f.exitInitializationMode, error);
    resolve(f.library, "fmi2Terminate", f.terminate, error);
    resolve(f.library, "fmi2GetReal", f.getReal, error);
    resolve(f.library, "fmi2GetBoolean", f.getBoolean, error);
    resolve(f.library, "fmi2SetReal", f.setReal, error);
    resolve(f.library, "fmi2SetBoolean", f.setBoolean, error);
    resolve(f.library, "fmi2EnterEventMode", f.enterEventMode, error);
    resolve(f.library, "fmi2NewDiscreteStates", f.newDiscreteStates, error);
    resolve(f.library, "fmi2EnterContinuousTimeMode", f.enterContinuousTimeMode, error);
    resolve(f.library, "fmi2CompletedIntegratorStep", f.completedIntegratorStep, error);
    resolve(f.library, "fmi2SetTime", f.setTime, error);
    resolve(f.library, "fmi2SetContinuousStates", f.setContinuousStates, error);
    resolve(f.library, "fmi2GetDerivatives", f.getDerivatives, error);
    resolve(f.library, "fmi2GetEventIndicators", f.getEventIndicators, error);
    resolve(f.library, "fmi2GetContinuousStates", f.getContinuousStates, error);
    resolve(f.library, "fmi2DoStep", f.doStep, error);
    return loaded.emplace(path, f).first->second;
}

const Fmi2Functions &vantrelUnit() {
    static std::string error;
    static const Fmi2Functions &unit = loadUnit(VANTREL_UNIT, error);
    if (!error.empty()) ADD_FAILURE() << "cannot load " << VANTREL_UNIT << ": " << error;
    return unit;
}

static const std::string &vantrelGuid() {
    static std::string guid = [] {
        std::string error;
        ModelDescription md = readModelDescription(VANTREL_MODEL_DESCRIPTION, error);
        return md.attributes["guid"];
    }();
    return guid;
}

bool HostLog::has(fmi2Status status, const std::vector<std::string> &texts) {
    std::lock_guard<std::mutex> guard(lock);
    for (const LogRecord &r : records) {
        if (r.status != status) continue;
        bool all = true;
        for (const std::string &t : texts) all = all && r.message.find(t) != std::string::npos;
        if (all) return true;
    }
    return false;
}

std::string HostLog::dump() {
    std::lock_guard<std::mutex> guard(lock);
    std::string all;
    for (const LogRecord &r : records) all += "[" + std::to_string(r.status) + "] " + r.message + "\n";
    return all;
}

Instance::Instance(fmi2Type type, bool loggingOn, const char *name) : fmi_(vantrelUnit()) {
    callbacks_.logger = hostLogger;
    callbacks_.allocateMemory = std::calloc;
    callbacks_.freeMemory = std::free;
    callbacks_.stepFinished = nullptr;
    callbacks_.componentEnvironment = &log_;
    if (fmi_.instantiate)
        component_ = fmi_.instantiate(name, type, vantrelGuid().c_str(), "file:///tmp/vantrel-resources/", &callbacks_,
                                      0, loggingOn ? 1 : 0);
}

Instance::~Instance() {
    if (component_) fmi_.freeInstance(component_);
}

double Instance::real(fmi2ValueReference vr) {
    double value = NAN;
    EXPECT_EQ(fmi_.getReal(component_, &vr, 1, &value), fmi2OK) << "value reference " << vr;
    return value;
}

fmi2Status Instance::setReal(fmi2ValueReference vr, double value) { return fmi_.setReal(component_, &vr, 1, &value); }

fmi2Status Instance::initialize(double stopTime) {
    fmi2Status s = fmi_.setupExperiment(component_, 0, 0.0, 0.0, 1, stopTime);
    if (s > fmi2Warning) return s;
    s = fmi_.enterInitializationMode(component_);
    if (s > fmi2Warning) return s;
    return fmi_.exitInitializationMode(component_);
}

fmi2EventInfo Instance::eventIteration() {
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = 1;
    for (int pass = 0; pass < 100 && info.newDiscreteStatesNeeded && !info.terminateSimulation; pass++) {
        info.newDiscreteStatesNeeded = 0;
        fmi2Status s = fmi_.newDiscreteStates(component_, &info);
        EXPECT_EQ(s, fmi2OK) << log_.dump();
        if (s != fmi2OK) break;
    }
    EXPECT_FALSE(info.newDiscreteStatesNeeded) << "event iteration did not settle";
    return info;
}

MeSimulation::MeSimulation(Instance &instance, double stopTime, double h, int every)
    : instance_(instance), fmi_(instance.fmi()), c_(instance.component()), stopTime_(stopTime), h_(h),
      every_(every) {
    info_ = instance_.eventIteration();
    EXPECT_EQ(fmi_.enterContinuousTimeMode(c_), fmi2OK);
    EXPECT_EQ(fmi_.getContinuousStates(c_, x_, 3), fmi2OK);
    EXPECT_EQ(fmi_.getEventIndicators(c_, z_, 4), fmi2OK);
    sample();
}

void MeSimulation::sample() {
    double y[3];
    const fmi2ValueReference outputs[3] = {vrOutput(0), vrOutput(1), vrOutput(2)};
    EXPECT_EQ(fmi_.getReal(c_, outputs, 3, y), fmi2OK);
    trajectory.time.push_back(t_);
    trajectory.states.push_back({x_[0], x_[1], x_[2]});
    trajectory.outputs.push_back({y[0], y[1], y[2]});
}

void MeSimulation::derivatives(double t, const double *x, double *dx) {
    EXPECT_EQ(fmi_.setTime(c_, t), fmi2OK);
    EXPECT_EQ(fmi_.setContinuousStates(c_, x, 3), fmi2OK);
    EXPECT_EQ(fmi_.getDerivatives(c_, dx, 3), fmi2OK);
}

bool MeSimulation::step() {
    if (done_) return false;
    if (t_ >= stopTime_ - 1e-12) {
        EXPECT_EQ(fmi_.terminate(c_), fmi2OK);
        done_ = true;
        return false;
    }
    double tNext = t_ + h_;
    bool timeEvent = false;
    if (info_.nextEventTimeDefined && info_.nextEventTime <= tNext + 1e-12) {
        tNext = info_.nextEventTime;
        timeEvent = true;
    }
    if (tNext > stopTime_) tNext = stopTime_;
    double dt = tNext - t_;
    double k1[3], k2[3], k3[3], k4[3], xs[3];
    derivatives(t_, x_, k1);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + 0.5 * dt * k1[i];
    derivatives(t_ + 0.5 * dt, xs, k2);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + 0.5 * dt * k2[i];
    derivatives(t_ + 0.5 * dt, xs, k3);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + dt * k3[i];
    derivatives(tNext, xs, k4);
    for (int i = 0; i < 3; i++) x_[i] = x_[i] + dt / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    t_ = tNext;
    EXPECT_EQ(fmi_.setTime(c_, t_), fmi2OK);
    EXPECT_EQ(fmi_.setContinuousStates(c_, x_, 3), fmi2OK);
    fmi2Boolean enterEventMode = 0, terminate = 0;
    EXPECT_EQ(fmi_.completedIntegratorStep(c_, 1, &enterEventMode, &terminate), fmi2OK);
    double z[4];
    EXPECT_EQ(fmi_.getEventIndicators(c_, z, 4), fmi2OK);
    bool stateEvent = false;
    for (int i = 0; i < 4; i++) stateEvent = stateEvent || (z[i] > 0) != (z_[i] > 0);
    steps_++;
    if (timeEvent || stateEvent || enterEventMode) {
        EXPECT_EQ(fmi_.enterEventMode(c_), fmi2OK);
        info_ = instance_.eventIteration();
        if (timeEvent || stateEvent) trajectory.events.push_back(t_);
        EXPECT_EQ(fmi_.enterContinuousTimeMode(c_), fmi2OK);
        EXPECT_EQ(fmi_.getContinuousStates(c_, x_, 3), fmi2OK);
        EXPECT_EQ(fmi_.getEventIndicators(c_, z_, 4), fmi2OK);
        sample();
    } else {
        std::memcpy(z_, z, sizeof z_);
        if (steps_ % every_ == 0) sample();
    }
    return true;
}

Trajectory simulateModelExchange(Instance &instance, double stopTime, double h, int every) {
    MeSimulation simulation(instance, stopTime, h, every);
    while (simulation.step()) {
    }
    return simulation.trajectory;
}

ModelDescription readModelDescription(const std::string &path, std::string &error) {
    ModelDescription md;
    error.clear();
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        error = "cannot parse " + path;
        return md;
    }
    xmlNode *root = xmlDocGetRootElement(doc);
    md.attributes = attributesOf(root);
    for (xmlNode *n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string element = reinterpret_cast<const char *>(n->name);
        if (element == "ModelVariables") {
            for (xmlNode *v = n->children; v; v = v->next) {
                if (!named(v, "ScalarVariable")) continue;
                DescribedVariable d;
                d.name = text(v, "name");
                d.valueReference = static_cast<fmi2ValueReference>(std::strtoul(text(v, "valueReference").c_str(), nullptr, 10));
                d.causality = text(v, "causality");
                d.variability = text(v, "variability");
                d.initial = text(v, "initial");
                for (xmlNode *t = v->children; t; t = t->next) {
                    if (t->type != XML_ELEMENT_NODE) continue;
                    d.type = reinterpret_cast<const char *>(t->name);
                    d.start = text(t, "start");
                    std::string derivative = text(t, "derivative");
                    d.derivative = derivative.empty() ? 0 : std::atoi(derivative.c_str());
                }
                md.variables.push_back(d);
            }
        } else if (element == "ModelStructure") {
            for (xmlNode *s = n->children; s; s = s->next) {
                if (named(s, "Outputs")) md.outputs = unknownIndices(s);
                if (named(s, "Derivatives")) md.derivatives = unknownIndices(s);
                if (named(s, "InitialUnknowns")) md.initialUnknowns = unknownIndices(s);
            }
        } else {
            md.elements[element] = attributesOf(n);
        }
    }
    xmlFreeDoc(doc);
    return md;
}

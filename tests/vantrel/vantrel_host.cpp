/*
 * Implements that host on libxml2 and gtest. The unit library and the guid are each read once per
 * process and shared by every Instance, which otherwise holds only its own component and log.
 * MeSimulation takes an instance straight out of initialisation: its constructor finishes the
 * initial event iteration, enters continuous-time mode and samples t = 0. Each step() then does
 * one RK4 step cut at the next announced time event and at the stop time, compares indicator signs
 * with those kept from the last accepted point, and runs an event iteration when needed before
 * sampling again.
 */
#include "vantrel_host.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Returns the attribute as a std::string and frees libxml's copy; a missing attribute gives an
// empty string, so callers cannot tell it from an attribute written as "".
std::string text(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    if (value == nullptr) return "";
    std::string result(reinterpret_cast<char *>(value));
    xmlFree(value);
    return result;
}

// True only for element nodes, so the text and comment nodes between elements never match a name.
bool named(xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Reads each value through text so that every libxml copy is freed.
std::map<std::string, std::string> attributesOf(xmlNode *node) {
    std::map<std::string, std::string> result;
    for (xmlAttr *a = node->properties; a; a = a->next) {
        const char *name = reinterpret_cast<const char *>(a->name);
        result[name] = text(node, name);
    }
    return result;
}

// Gathers the index attributes of the Unknown children in document order; atoi turns a missing or
// non-numeric index into 0.
std::vector<int> unknownIndices(xmlNode *list) {
    std::vector<int> result;
    for (xmlNode *u = list->children; u; u = u->next)
        if (named(u, "Unknown")) result.push_back(std::atoi(text(u, "index").c_str()));
    return result;
}

}  // namespace

// The first caller loads the unit in a static initialiser, which C++ runs once even with several
// threads. The error text is kept, so every later call reports a failed load again, inside
// whichever test makes it, and still returns the unit.
const FmiUnit &vantrelUnit() {
    static std::string error;
    static const FmiUnit unit = [] {
        FmiUnit loaded;
        loaded.load(modelUnit("Vantrel").library, error);
        return loaded;
    }();
    if (!error.empty()) ADD_FAILURE() << "cannot load " << modelUnit("Vantrel").library << ": " << error;
    return unit;
}

// A parse error is not reported here; it leaves the attribute map empty, so operator[] yields an
// empty guid.
static const std::string &vantrelGuid() {
    static std::string guid = [] {
        std::string error;
        ModelDescription md = readModelDescription(modelUnit("Vantrel").modelDescription, error);
        return md.attributes["guid"];
    }();
    return guid;
}

// Instantiates only when the unit provides fmi2Instantiate; otherwise component_ stays null, which
// tests detect through component().
Instance::Instance(fmi2Type type, bool loggingOn, const char *name) : fmi_(vantrelUnit()) {
    if (fmi_.fmi2Instantiate)
        component_ = fmi_.fmi2Instantiate(name, type, vantrelGuid().c_str(), "file:///tmp/vantrel-resources/",
                                          host_.callbacks(), 0, loggingOn ? 1 : 0);
}

// Frees only a component that was actually created.
Instance::~Instance() {
    if (component_) fmi_.fmi2FreeInstance(component_);
}

// Starts from NaN so that, if the failing call leaves value untouched, NaN comes back after the
// gtest failure is recorded.
double Instance::real(fmi2ValueReference vr) {
    double value = NAN;
    EXPECT_EQ(fmi_.fmi2GetReal(component_, &vr, 1, &value), fmi2OK) << "value reference " << vr;
    return value;
}

fmi2Status Instance::setReal(fmi2ValueReference vr, double value) { return fmi_.fmi2SetReal(component_, &vr, 1, &value); }

// Warnings let the sequence go on. The first status worse than fmi2Warning stops it and is
// returned; otherwise the status of fmi2ExitInitializationMode is returned.
fmi2Status Instance::initialize(double stopTime) {
    fmi2Status s = fmi_.fmi2SetupExperiment(component_, 0, 0.0, 0.0, 1, stopTime);
    if (s > fmi2Warning) return s;
    s = fmi_.fmi2EnterInitializationMode(component_);
    if (s > fmi2Warning) return s;
    return fmi_.fmi2ExitInitializationMode(component_);
}

// The flag starts at 1 so the loop runs at least once, and each pass clears it before the call, so
// only the unit can ask for another pass. The loop stops after 100 passes, on any status other
// than fmi2OK, or when termination is requested.
fmi2EventInfo Instance::eventIteration() {
    fmi2EventInfo info{};
    info.newDiscreteStatesNeeded = 1;
    for (int pass = 0; pass < 100 && info.newDiscreteStatesNeeded && !info.terminateSimulation; pass++) {
        info.newDiscreteStatesNeeded = 0;
        fmi2Status s = fmi_.fmi2NewDiscreteStates(component_, &info);
        EXPECT_EQ(s, fmi2OK) << host_.dump();
        if (s != fmi2OK) break;
    }
    EXPECT_FALSE(info.newDiscreteStatesNeeded) << "event iteration did not settle";
    return info;
}

// The initial event iteration fetches the first nextEventTime. States and indicators are then
// read, so z_ holds the signs that the first step is compared with.
MeSimulation::MeSimulation(Instance &instance, double stopTime, double h, int every)
    : instance_(instance), fmi_(instance.fmi()), c_(instance.component()), stopTime_(stopTime), h_(h),
      every_(every) {
    info_ = instance_.eventIteration();
    EXPECT_EQ(fmi_.fmi2EnterContinuousTimeMode(c_), fmi2OK);
    EXPECT_EQ(fmi_.fmi2GetContinuousStates(c_, x_, 3), fmi2OK);
    EXPECT_EQ(fmi_.fmi2GetEventIndicators(c_, z_, 4), fmi2OK);
    sample();
}

void MeSimulation::sample() {
    double y[3];
    const fmi2ValueReference outputs[3] = {vrOutput(0), vrOutput(1), vrOutput(2)};
    EXPECT_EQ(fmi_.fmi2GetReal(c_, outputs, 3, y), fmi2OK);
    trajectory.time.push_back(t_);
    trajectory.states.push_back({x_[0], x_[1], x_[2]});
    trajectory.outputs.push_back({y[0], y[1], y[2]});
}

// Time and states must both be set before fmi2GetDerivatives, because the unit evaluates at the
// values last set.
void MeSimulation::derivatives(double t, const double *x, double *dx) {
    EXPECT_EQ(fmi_.fmi2SetTime(c_, t), fmi2OK);
    EXPECT_EQ(fmi_.fmi2SetContinuousStates(c_, x, 3), fmi2OK);
    EXPECT_EQ(fmi_.fmi2GetDerivatives(c_, dx, 3), fmi2OK);
}

bool MeSimulation::step() {
    if (done_) return false;
    // The 1e-12 slack ends the run when a sum of steps lands a rounding error below the stop time,
    // instead of taking one more tiny step.
    if (t_ >= stopTime_ - 1e-12) {
        EXPECT_EQ(fmi_.fmi2Terminate(c_), fmi2OK);
        done_ = true;
        return false;
    }
    double tNext = t_ + h_;
    bool timeEvent = false;
    // A time event within 1e-12 of the regular step end replaces that end, so the step lands
    // exactly on it: at t_ = 0.399 with h = 1e-3, tNext becomes the announced 0.4.
    if (info_.nextEventTimeDefined && info_.nextEventTime <= tNext + 1e-12) {
        tNext = info_.nextEventTime;
        timeEvent = true;
    }
    if (tNext > stopTime_) tNext = stopTime_;
    double dt = tNext - t_;
    // Classic RK4: slopes at t_, twice at the midpoint and at tNext, weighted 1, 2, 2, 1 over 6.
    double k1[3], k2[3], k3[3], k4[3], xs[3];
    derivatives(t_, x_, k1);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + 0.5 * dt * k1[i];
    derivatives(t_ + 0.5 * dt, xs, k2);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + 0.5 * dt * k2[i];
    derivatives(t_ + 0.5 * dt, xs, k3);
    for (int i = 0; i < 3; i++) xs[i] = x_[i] + dt * k3[i];
    derivatives(tNext, xs, k4);
    for (int i = 0; i < 3; i++) x_[i] = x_[i] + dt / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    // The last derivative call left the trial states of k4 in the unit, so the accepted point is
    // set again before the step is reported and the indicators are read.
    t_ = tNext;
    EXPECT_EQ(fmi_.fmi2SetTime(c_, t_), fmi2OK);
    EXPECT_EQ(fmi_.fmi2SetContinuousStates(c_, x_, 3), fmi2OK);
    fmi2Boolean enterEventMode = 0, terminate = 0;
    EXPECT_EQ(fmi_.fmi2CompletedIntegratorStep(c_, 1, &enterEventMode, &terminate), fmi2OK);
    double z[4];
    EXPECT_EQ(fmi_.fmi2GetEventIndicators(c_, z, 4), fmi2OK);
    bool stateEvent = false;
    // A sign change of any indicator against z_ counts as a state event; the crossing is handled
    // at the end of the step, not located within it.
    for (int i = 0; i < 4; i++) stateEvent = stateEvent || (z[i] > 0) != (z_[i] > 0);
    steps_++;
    // Only time and state events are recorded in trajectory.events, not requests from
    // fmi2CompletedIntegratorStep. States and indicators are read back after the iteration,
    // because the event may have reset them.
    if (timeEvent || stateEvent || enterEventMode) {
        EXPECT_EQ(fmi_.fmi2EnterEventMode(c_), fmi2OK);
        info_ = instance_.eventIteration();
        if (timeEvent || stateEvent) trajectory.events.push_back(t_);
        EXPECT_EQ(fmi_.fmi2EnterContinuousTimeMode(c_), fmi2OK);
        EXPECT_EQ(fmi_.fmi2GetContinuousStates(c_, x_, 3), fmi2OK);
        EXPECT_EQ(fmi_.fmi2GetEventIndicators(c_, z_, 4), fmi2OK);
        sample();
    } else {
        // With no event, the new signs become the reference for the next step.
        std::memcpy(z_, z, sizeof z_);
        if (steps_ % every_ == 0) sample();
    }
    return true;
}

// Runs at the current time with no integration; after `change`, the same re-entry follows as after
// a model event.
void MeSimulation::hostEvent(const std::function<void()> &change) {
    EXPECT_EQ(fmi_.fmi2EnterEventMode(c_), fmi2OK);
    change();
    info_ = instance_.eventIteration();
    EXPECT_EQ(fmi_.fmi2EnterContinuousTimeMode(c_), fmi2OK);
    EXPECT_EQ(fmi_.fmi2GetContinuousStates(c_, x_, 3), fmi2OK);
    EXPECT_EQ(fmi_.fmi2GetEventIndicators(c_, z_, 4), fmi2OK);
    sample();
}

// The instance is terminated when the loop ends, but it is freed only when its owner destroys it.
Trajectory simulateModelExchange(Instance &instance, double stopTime, double h, int every) {
    MeSimulation simulation(instance, stopTime, h, every);
    while (simulation.step()) {
    }
    return simulation.trajectory;
}

// Parses without network access; a parse failure sets error and returns an empty description.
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
    // Only direct children of the root are examined. Any element other than ModelVariables and
    // ModelStructure keeps its attributes under its name, and a later element with the same name
    // replaces an earlier one.
    for (xmlNode *n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string element = reinterpret_cast<const char *>(n->name);
        if (element == "ModelVariables") {
            for (xmlNode *v = n->children; v; v = v->next) {
                if (!named(v, "ScalarVariable")) continue;
                DescribedVariable d;
                d.name = text(v, "name");
                // strtoul gives 0 for a missing or malformed valueReference.
                d.valueReference = static_cast<fmi2ValueReference>(std::strtoul(text(v, "valueReference").c_str(), nullptr, 10));
                d.causality = text(v, "causality");
                d.variability = text(v, "variability");
                d.initial = text(v, "initial");
                // The type is taken from the child element; with several children, the last one
                // wins. The derivative stays 0 when the attribute is absent.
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

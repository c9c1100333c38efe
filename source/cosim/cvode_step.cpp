// One integration of a Co-Simulation instance to an output point, with the
// event updates at roots of the crossing functions and at step events.
//
// CVODE runs in one-step mode with a stop time at the target, so that after
// every accepted internal step the model's step-event request can be tested:
// a set request ends the integration at that step like a root.
#include <cmath>
#include <cstring>

#include <cvode/cvode.h>

#include "cosim/cosim_step.h"
#include "cosim/cvode_integrator.h"

namespace {

const double twoPowMinus50 = 8.881784197001252e-16;
const double twoPowMinus51 = 4.440892098500626e-16;

void fetchOutputs(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (callModel(c, DEMAND_OUTPUTS, "fetching current output", nullptr) == 0) {
        if (c->nY) memcpy(r->savedOutputs, c->Y, sizeof(double) * c->nY);
        r->savedOutputsTime = c->time;
    }
}

// A callback recorded a failure that ends the step; its message was logged by
// the model call.
int callbackFailed(FmuInstance *c) {
    IntegratorRecord *r = c->integrator;
    if (!r->callbackFailure) return 0;
    r->callbackFailure = 0;
    return 1;
}

} // namespace

int integratorStep(FmuInstance *c, double tout) {
    IntegratorRecord *r = c->integrator;
    if (!r || !r->cvodeMemory) return 1;
    double tret = c->time;
    r->callbackFailure = 0;
    for (;;) {
        fetchOutputs(c);
        r = c->integrator;
        void *mem = r->cvodeMemory;
        if (CVodeSetStopTime(mem, tout) != CV_SUCCESS) {
            int32_t flag = CV_ILL_INPUT;
            checkSundialsResult(&flag, "CVodeSetStopTime", 1, c);
            return 1;
        }
        int flag;
        int stepEvent = 0;
        do {
            flag = CVode(mem, tout, r->y, &tret, CV_ONE_STEP);
            if (callbackFailed(c)) return 1;
            if (flag == CV_SUCCESS && stepEventRequested(c)) {
                stepEvent = 1;
                break;
            }
        } while (flag == CV_SUCCESS && tret < tout);

        if (flag == CV_TOO_CLOSE) {
            double h = 0;
            if (CVodeGetCurrentStep(mem, &h) != CV_SUCCESS) return 1;
            if (h == 0) {
                double u = std::fabs(tout) > std::fabs(c->time) ? tout : c->time;
                h = (std::fabs(u) + 1) * twoPowMinus51;
            }
            instanceLog(c, c->instanceName, fmi2OK, "",
                        "Internal step too small at t = %f, setting initial step size explicitly to %.16e", c->time, h);
            if (CVodeSetInitStep(mem, h) != CV_SUCCESS) return 1;
            continue;
        }
        if (flag == CV_ROOT_RETURN || stepEvent) {
            r->events[stepEvent ? EVENT_STEP : EVENT_STATE] += 1;
            c->eventWithoutChange = 0;
            r->inputDerivativesSet = 0;
            c->time = tret;
            c->level = 0;
            int32_t terminated = 0;
            // A failing event update has ended the instance and released the
            // integrator: return without touching the record.
            if (eventUpdate(c, 0, &terminated) != fmi2OK) return 1;
            if (terminated) return 2;
            if (c->eventWithoutChange) continue;
            if (integratorReinit(c, 1)) return 1;
            continue;
        }
        if (flag == CV_SUCCESS || flag == CV_TSTOP_RETURN) {
            if (std::fabs(tret) - std::fabs(tout) > (std::fabs(c->time) + 1) * twoPowMinus50) {
                instanceLog(c, c->instanceName, fmi2Error, "", "Internal step error: tret = %.16e  !=  tout = %.16e",
                            tret, tout);
                return 1;
            }
            r->statistics[STAT_EXTERNAL_STEPS] += 1;
            return 0;
        }
        if (flag < 0) {
            int32_t value = flag;
            checkSundialsResult(&value, "CVode", 1, c);
        }
        return 1;
    }
}

/*
 * Wraps the unit's FMI 2.0 functions so that each call vexsim makes is passed on to the unit and
 * then written to stderr, in the form "[call] fmi2Name(arguments) -> fmi2Status". tracedFunctions
 * copies the unit's table into a file-wide variable and returns a second table whose listed
 * entries point at the wrappers here. It must therefore run before any wrapper is called, and a
 * later call changes the table that every wrapper forwards to. The wrappers return the unit's
 * status unchanged. Values the unit fills in are shown only when that status is OK or Warning.
 */
#include "fmi_trace.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "fmi_logger.h"
#include "numbers.h"
#include "quoted_text.h"

namespace vexsim {

namespace {

// The unit's own functions, which the wrappers pass each call on to.
Fmi2Functions unitFunctions;

// Formatters for single values. Each serves as the Format argument of list and of the getter and
// setter templates.
std::string real(fmi2Real x) { return formatDouble(x); }
std::string integer(fmi2Integer x) { return std::to_string(x); }
std::string boolean(fmi2Boolean x) { return x ? "fmi2True" : "fmi2False"; }
std::string reference(fmi2ValueReference x) { return std::to_string(x); }
// A null string prints as NULL, and any other string prints in quoted form.
std::string text(fmi2String x) { return x ? quotedWhole(x) : "NULL"; }
std::string count(size_t n) { return std::to_string(n); }

// A null array prints as NULL, not as an empty list. Otherwise the values go in braces, for
// example {1, 2, 3}, and n = 0 gives "{}".
template <class T, class Format>
std::string list(const T* values, size_t n, Format format) {
  if (!values) return "NULL";
  std::string out = "{";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += format(values[i]);
  }
  return out + "}";
}

// "name=<values>" for what the unit gives back, when they are its own (a
// unit that fails leaves them as they were); else nothing.
template <class Values>
std::string given(fmi2Status status, const char* name, Values values) {
  // The empty result is dropped by arguments. Because values is a callable, the output arrays and
  // pointers are read only when the status says the unit filled them.
  if (status != fmi2OK && status != fmi2Warning) return "";
  return std::string(name) + "=" + values();
}

// The arguments that are not empty, separated by commas.
std::string arguments(std::initializer_list<std::string> parts) {
  // Skipping empty parts avoids stray commas. For example, {"vr={1}", ""} gives "vr={1}", and all
  // parts empty gives "".
  std::string out;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Returning the status lets every wrapper be a single return expression around the unit's call.
fmi2Status traced(const char* function, const std::string& arguments, fmi2Status status) {
  std::fprintf(stderr, "[call] %s(%s) -> fmi2%s\n", function, arguments.c_str(), statusName(status));
  return status;
}

// Any value other than the two FMI types prints as "?".
const char* typeName(fmi2Type type) {
  return type == fmi2ModelExchange ? "fmi2ModelExchange" : type == fmi2CoSimulation ? "fmi2CoSimulation" : "?";
}

// An unlisted status kind prints as "?".
const char* statusKindName(fmi2StatusKind kind) {
  switch (kind) {
    case fmi2DoStepStatus: return "fmi2DoStepStatus";
    case fmi2PendingStatus: return "fmi2PendingStatus";
    case fmi2LastSuccessfulTime: return "fmi2LastSuccessfulTime";
    case fmi2Terminated: return "fmi2Terminated";
  }
  return "?";
}

// The unit's result is a component pointer, not a status, so this wrapper writes its own line. The
// callback table is not printed, and the result shows only whether an instance came back.
fmi2Component Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                          fmi2Boolean visible, fmi2Boolean loggingOn) {
  fmi2Component c = unitFunctions.Instantiate(instanceName, fmuType, fmuGUID, fmuResourceLocation,
                                              functions, visible, loggingOn);
  std::fprintf(stderr,
               "[call] fmi2Instantiate(instanceName=%s, fmuType=%s, fmuGUID=%s, fmuResourceLocation=%s, "
               "visible=%s, loggingOn=%s) -> %s\n",
               text(instanceName).c_str(), typeName(fmuType), text(fmuGUID).c_str(),
               text(fmuResourceLocation).c_str(), boolean(visible).c_str(), boolean(loggingOn).c_str(),
               c ? "an instance" : "NULL");
  return c;
}

// The line goes out after the unit has freed the instance. It carries no arguments, since the
// component is not printed anywhere.
void FreeInstance(fmi2Component c) {
  unitFunctions.FreeInstance(c);
  std::fputs("[call] fmi2FreeInstance()\n", stderr);
}

// The category names are printed with text, so a null category array prints as NULL.
fmi2Status SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                           const fmi2String categories[]) {
  return traced("fmi2SetDebugLogging",
                "loggingOn=" + boolean(loggingOn) + ", categories=" + list(categories, nCategories, text),
                unitFunctions.SetDebugLogging(c, loggingOn, nCategories, categories));
}

fmi2Status SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                           fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
  // All arguments here are inputs, so they print whatever status the unit returns.
  return traced("fmi2SetupExperiment",
                "toleranceDefined=" + boolean(toleranceDefined) + ", tolerance=" + real(tolerance) +
                    ", startTime=" + real(startTime) + ", stopTimeDefined=" + boolean(stopTimeDefined) +
                    ", stopTime=" + real(stopTime),
                unitFunctions.SetupExperiment(c, toleranceDefined, tolerance, startTime, stopTimeDefined,
                                              stopTime));
}

fmi2Status EnterInitializationMode(fmi2Component c) {
  return traced("fmi2EnterInitializationMode", "", unitFunctions.EnterInitializationMode(c));
}
fmi2Status ExitInitializationMode(fmi2Component c) {
  return traced("fmi2ExitInitializationMode", "", unitFunctions.ExitInitializationMode(c));
}
fmi2Status Terminate(fmi2Component c) { return traced("fmi2Terminate", "", unitFunctions.Terminate(c)); }
fmi2Status EnterEventMode(fmi2Component c) {
  return traced("fmi2EnterEventMode", "", unitFunctions.EnterEventMode(c));
}
fmi2Status EnterContinuousTimeMode(fmi2Component c) {
  return traced("fmi2EnterContinuousTimeMode", "", unitFunctions.EnterContinuousTimeMode(c));
}

// The getters and setters of the four types differ only in their types and
// in how a value is written.
template <class T, class Call, class Format>
fmi2Status getValues(const char* function, Call call, Format format, fmi2Component c,
                     const fmi2ValueReference vr[], size_t nvr, T value[]) {
  // The unit is called before anything is formatted, so value shows what the unit wrote. The
  // references passed in are always printed.
  const fmi2Status s = call(c, vr, nvr, value);
  return traced(function,
                arguments({"vr=" + list(vr, nvr, reference),
                           given(s, "value", [&] { return list(value, nvr, format); })}),
                s);
}
template <class T, class Call, class Format>
fmi2Status setValues(const char* function, Call call, Format format, fmi2Component c,
                     const fmi2ValueReference vr[], size_t nvr, const T value[]) {
  // Setters take only inputs, so both the references and the values are printed whatever the
  // status.
  return traced(function, "vr=" + list(vr, nvr, reference) + ", value=" + list(value, nvr, format),
                call(c, vr, nvr, value));
}

// Each typed getter and setter only chooses the unit's pointer and the formatter for its value
// type.
fmi2Status GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
  return getValues("fmi2GetReal", unitFunctions.GetReal, real, c, vr, nvr, value);
}
fmi2Status GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
  return getValues("fmi2GetInteger", unitFunctions.GetInteger, integer, c, vr, nvr, value);
}
fmi2Status GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
  return getValues("fmi2GetBoolean", unitFunctions.GetBoolean, boolean, c, vr, nvr, value);
}
fmi2Status GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
  // Returned strings are quoted with text. A null entry prints as NULL.
  return getValues("fmi2GetString", unitFunctions.GetString, text, c, vr, nvr, value);
}
fmi2Status SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
  return setValues("fmi2SetReal", unitFunctions.SetReal, real, c, vr, nvr, value);
}
fmi2Status SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
  return setValues("fmi2SetInteger", unitFunctions.SetInteger, integer, c, vr, nvr, value);
}
fmi2Status SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
  return setValues("fmi2SetBoolean", unitFunctions.SetBoolean, boolean, c, vr, nvr, value);
}
fmi2Status SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
  return setValues("fmi2SetString", unitFunctions.SetString, text, c, vr, nvr, value);
}

fmi2Status SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Integer order[], const fmi2Real value[]) {
  // order and value are printed with the same count nvr as the references.
  return traced("fmi2SetRealInputDerivatives",
                "vr=" + list(vr, nvr, reference) + ", order=" + list(order, nvr, integer) +
                    ", value=" + list(value, nvr, real),
                unitFunctions.SetRealInputDerivatives(c, vr, nvr, order, value));
}

fmi2Status NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
  // All six eventInfo fields are read only after the unit returns OK or Warning. Otherwise the
  // argument list is empty and the line shows "()".
  const fmi2Status s = unitFunctions.NewDiscreteStates(c, info);
  return traced("fmi2NewDiscreteStates", given(s, "eventInfo", [&] {
                  return "{newDiscreteStatesNeeded=" + boolean(info->newDiscreteStatesNeeded) +
                         ", terminateSimulation=" + boolean(info->terminateSimulation) +
                         ", nominalsOfContinuousStatesChanged=" +
                         boolean(info->nominalsOfContinuousStatesChanged) +
                         ", valuesOfContinuousStatesChanged=" +
                         boolean(info->valuesOfContinuousStatesChanged) +
                         ", nextEventTimeDefined=" + boolean(info->nextEventTimeDefined) +
                         ", nextEventTime=" + real(info->nextEventTime) + "}";
                }),
                s);
}

fmi2Status CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                   fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
  // The two outputs are shown separately, each under given. The input flag is always printed.
  const fmi2Status s = unitFunctions.CompletedIntegratorStep(c, noSetFMUStatePriorToCurrentPoint,
                                                             enterEventMode, terminateSimulation);
  return traced("fmi2CompletedIntegratorStep",
                arguments({"noSetFMUStatePriorToCurrentPoint=" + boolean(noSetFMUStatePriorToCurrentPoint),
                           given(s, "enterEventMode", [&] { return boolean(*enterEventMode); }),
                           given(s, "terminateSimulation", [&] { return boolean(*terminateSimulation); })}),
                s);
}

fmi2Status SetTime(fmi2Component c, fmi2Real time) {
  return traced("fmi2SetTime", "time=" + real(time), unitFunctions.SetTime(c, time));
}

fmi2Status SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
  // Prints the states passed in along with their count.
  return traced("fmi2SetContinuousStates", "x=" + list(x, nx, real) + ", nx=" + count(nx),
                unitFunctions.SetContinuousStates(c, x, nx));
}

// The four calls that fill an array of n Reals.
template <class Call>
fmi2Status getArray(const char* function, const char* name, const char* countName, Call call,
                    fmi2Component c, fmi2Real values[], size_t n) {
  // The count is always printed, and the array only on OK or Warning. For example, a failing
  // GetDerivatives with nx = 2 prints "(nx=2)".
  const fmi2Status s = call(c, values, n);
  return traced(function,
                arguments({given(s, name, [&] { return list(values, n, real); }),
                           std::string(countName) + "=" + count(n)}),
                s);
}

fmi2Status GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
  return getArray("fmi2GetDerivatives", "derivatives", "nx", unitFunctions.GetDerivatives, c, derivatives, nx);
}
fmi2Status GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
  return getArray("fmi2GetEventIndicators", "eventIndicators", "ni", unitFunctions.GetEventIndicators, c,
                  eventIndicators, ni);
}
fmi2Status GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
  return getArray("fmi2GetContinuousStates", "x", "nx", unitFunctions.GetContinuousStates, c, x, nx);
}
fmi2Status GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
  return getArray("fmi2GetNominalsOfContinuousStates", "x_nominal", "nx",
                  unitFunctions.GetNominalsOfContinuousStates, c, x_nominal, nx);
}

fmi2Status DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                  fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
  // Every argument is an input, so all three print whatever the step's outcome.
  return traced("fmi2DoStep",
                "currentCommunicationPoint=" + real(currentCommunicationPoint) +
                    ", communicationStepSize=" + real(communicationStepSize) +
                    ", noSetFMUStatePriorToCurrentPoint=" + boolean(noSetFMUStatePriorToCurrentPoint),
                unitFunctions.DoStep(c, currentCommunicationPoint, communicationStepSize,
                                     noSetFMUStatePriorToCurrentPoint));
}

fmi2Status GetRealStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Real* value) {
  // The kind prints under the name s. value is dereferenced only when the status shows the unit
  // set it.
  const fmi2Status s = unitFunctions.GetRealStatus(c, kind, value);
  return traced("fmi2GetRealStatus",
                arguments({std::string("s=") + statusKindName(kind), given(s, "value", [&] { return real(*value); })}),
                s);
}
fmi2Status GetBooleanStatus(fmi2Component c, const fmi2StatusKind kind, fmi2Boolean* value) {
  // Same pattern as GetRealStatus, with the value printed as fmi2True or fmi2False.
  const fmi2Status s = unitFunctions.GetBooleanStatus(c, kind, value);
  return traced("fmi2GetBooleanStatus",
                arguments({std::string("s=") + statusKindName(kind),
                           given(s, "value", [&] { return boolean(*value); })}),
                s);
}

}  // namespace

// Overwrites the file-wide table, so the wrappers serve only one unit at a time. GetFMUstate,
// GetStringStatus and the other unlisted entries keep the unit's own pointers and are not traced.
Fmi2Functions tracedFunctions(const Fmi2Functions& unit) {
  unitFunctions = unit;
  Fmi2Functions traced = unit;
  // Every function vexsim calls; the others it never calls stay the unit's.
#define VEXSIM_TRACE(name) traced.name = name;
  // Each expansion sets the entry to the wrapper of the same name in this file. For example,
  // traced.GetReal = GetReal.
  VEXSIM_TRACE(Instantiate) VEXSIM_TRACE(FreeInstance) VEXSIM_TRACE(SetDebugLogging)
  VEXSIM_TRACE(SetupExperiment) VEXSIM_TRACE(EnterInitializationMode) VEXSIM_TRACE(ExitInitializationMode)
  VEXSIM_TRACE(Terminate) VEXSIM_TRACE(EnterEventMode) VEXSIM_TRACE(EnterContinuousTimeMode)
  VEXSIM_TRACE(GetReal) VEXSIM_TRACE(GetInteger) VEXSIM_TRACE(GetBoolean) VEXSIM_TRACE(GetString)
  VEXSIM_TRACE(SetReal) VEXSIM_TRACE(SetInteger) VEXSIM_TRACE(SetBoolean) VEXSIM_TRACE(SetString)
  VEXSIM_TRACE(SetRealInputDerivatives)
  VEXSIM_TRACE(NewDiscreteStates) VEXSIM_TRACE(CompletedIntegratorStep) VEXSIM_TRACE(SetTime)
  VEXSIM_TRACE(SetContinuousStates) VEXSIM_TRACE(GetDerivatives) VEXSIM_TRACE(GetEventIndicators)
  VEXSIM_TRACE(GetContinuousStates) VEXSIM_TRACE(GetNominalsOfContinuousStates) VEXSIM_TRACE(DoStep)
  VEXSIM_TRACE(GetRealStatus) VEXSIM_TRACE(GetBooleanStatus)
#undef VEXSIM_TRACE
  return traced;
}

}  // namespace vexsim

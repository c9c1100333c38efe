#include "variable_access.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fmi_logger.h"
#include "nearest_names.h"
#include "numbers.h"
#include "quoted_text.h"

namespace vexsim {

namespace {

// The names of the description's variables that pass the test, for the
// nearest to a misspelt one.
template <class Test>
std::vector<std::string> namesOf(const ModelDescription& description, Test test) {
  std::vector<std::string> names;
  for (const Variable& v : description.variables)
    if (test(v)) names.push_back(v.name);
  return names;
}

// Names on the command line that the description lacks are usage errors
// (those of an input file are bad data, found by InputBinding).
const Variable& lookUp(const ModelDescription& description, const std::string& name,
                       const std::string& purpose) {
  int index = description.find(name);
  if (index < 0)
    throw UsageError(purpose + ": unknown variable " + excerpt(name) +
                     didYouMean(name, namesOf(description, [](const Variable&) { return true; })));
  return description.variables[static_cast<size_t>(index)];
}

// A variable the user asked for must really be read or set. A unit answers a
// reference it does not take with fmi2Error (some units with fmi2Warning) and
// leaves the value alone (or ignores the new one), so anything but fmi2OK
// counts as refused, naming the variable; a fatal status (or one no unit may
// answer) is a failure of the call first. role says what the variable is to
// the run ("input ", or empty); the texts are built only on failure, since
// inputs are set in every evaluation of the integrator.
void requireAccepted(UnitInstance& instance, fmi2Status status, const char* function,
                     const char* role, const char* verb, const std::string& name, double time) {
  if (status == fmi2OK) return;
  const std::string what = std::string(function) + " (" + role + excerpt(name) + ")";
  if (status != fmi2Error) instance.check(status, what.c_str(), time);
  if (status != fmi2OK)
    throw FmiCallError("the unit refused to " + std::string(verb) + " " + excerpt(name) + " (" + what +
                           " returned fmi2" + statusName(status) + " at t = " + formatDouble(time) +
                           "; --logging-on shows the unit's reason)",
                       status);
}

// The unit's answer, which an input value may have brought about.
FmiCallError nonFiniteOutput(double x, const Variable& v, double time) {
  return FmiCallError("the unit gave the non-finite value " + formatDouble(x) + " for " + excerpt(v.name) +
                            " at t = " + formatDouble(time) + " (fmi2GetReal answered fmi2OK); the row is not written",
                      fmi2OK);
}

// A String as the result file writes it: always quoted.
std::string stringField(const std::string& text) {
  const std::string field = quoteCsvField(text);
  return field == text ? "\"" + field + "\"" : field;
}

// A variable's value as the unit gives it (in the form of a start value),
// with the unit's status and the function that gave it.
struct ReadValue {
  fmi2Status status = fmi2OK;
  const char* function = "";
  ResolvedStartValue value;
};

ReadValue readValue(UnitInstance& instance, const Variable& v) {
  const Fmi2Functions& f = instance.fmi();
  fmi2Component c = instance.component();
  const fmi2ValueReference vr = v.valueReference;
  ReadValue read;
  read.value.variable = &v;
  switch (v.type) {
    case VariableType::Real:
      read.status = f.GetReal(c, &vr, 1, &read.value.real);
      read.function = "fmi2GetReal";
      break;
    case VariableType::Integer:
      read.status = f.GetInteger(c, &vr, 1, &read.value.integer);
      read.function = "fmi2GetInteger";
      break;
    case VariableType::Boolean:
      read.status = f.GetBoolean(c, &vr, 1, &read.value.integer);
      read.function = "fmi2GetBoolean";
      break;
    case VariableType::String: {
      fmi2String x = nullptr;
      read.status = f.GetString(c, &vr, 1, &x);
      read.function = "fmi2GetString";
      read.value.text = x ? x : "";
      break;
    }
  }
  return read;
}

// A value as the result file writes it.
std::string fieldOf(const ResolvedStartValue& r) {
  switch (r.variable->type) {
    case VariableType::Real:
      return formatDouble(r.real);
    case VariableType::Integer:
      return std::to_string(r.integer);
    case VariableType::Boolean:
      return r.integer ? "1" : "0";
    case VariableType::String:
      break;
  }
  return stringField(r.text);
}

// A variable's value as the result file writes it, with the unit's status
// and the function that gave it.
struct ReadField {
  fmi2Status status = fmi2OK;
  const char* function = "";
  std::string field;
};

ReadField readField(UnitInstance& instance, const Variable& v, double time) {
  const ReadValue read = readValue(instance, v);
  // Checked once the unit has answered: a refusal is the better reason.
  if (v.type == VariableType::Real && read.status == fmi2OK && !std::isfinite(read.value.real))
    throw nonFiniteOutput(read.value.real, v, time);
  return {read.status, read.function, fieldOf(read.value)};
}

// Two values of one type are the same: Reals within a few roundings,
// relative to their size (a unit may keep a start as it computes with it
// and give 293.15 back as 293.15000000000003), so -0 as 0; a NaN the unit
// gives back is the same as nothing given (the note then shows it). The
// others exactly.
bool sameValue(const ResolvedStartValue& a, const ResolvedStartValue& b) {
  constexpr double kRoundings = 4;
  switch (a.variable->type) {
    case VariableType::Real:
      return std::fabs(a.real - b.real) <=
             kRoundings * std::numeric_limits<double>::epsilon() * std::max(std::fabs(a.real), std::fabs(b.real));
    case VariableType::Integer:
      return a.integer == b.integer;
    case VariableType::Boolean:
      return (a.integer != 0) == (b.integer != 0);
    case VariableType::String:
      break;
  }
  return a.text == b.text;
}

// Aliases: two names of one variable of the unit, which shares its value
// between them.
bool sameVariable(const Variable& a, const Variable& b) {
  return a.type == b.type && a.valueReference == b.valueReference;
}

// Whether a start value given after values[i] sets the same variable, under
// this name (a name given twice) or with all names (aliases too).
bool givenLater(const std::vector<ResolvedStartValue>& values, size_t i, bool anyName) {
  const Variable& v = *values[i].variable;
  return std::any_of(values.begin() + static_cast<std::ptrdiff_t>(i) + 1, values.end(),
                     [&](const ResolvedStartValue& later) {
                       return anyName ? sameVariable(*later.variable, v) : later.variable == &v;
                     });
}

}  // namespace

std::string outOfBoundsText(const Variable& v, double x) {
  const bool below = v.min && x < *v.min, above = v.max && x > *v.max;
  if (!below && !above) return "";
  std::string unit;
  if (!v.unit.empty()) unit = " (in " + v.unit + (v.unit == "K" ? ": degrees Celsius + 273.15" : "") + ")";
  return std::string("is ") +
         (below ? "below the minimum " + formatDouble(*v.min) : "above the maximum " + formatDouble(*v.max)) +
         " the unit declares for it" + unit;
}

std::vector<ResolvedStartValue> resolveStartValues(const ModelDescription& description,
                                                   const std::vector<StartValue>& values) {
  std::vector<ResolvedStartValue> resolved;
  for (const StartValue& sv : values) {
    const Variable& v = lookUp(description, sv.name, "--start-value");
    if (v.variability == "constant" || v.causality == "independent" ||
        (!v.start && v.causality != "input"))
      throw UsageError("--start-value: variable " + excerpt(v.name) +
                       " cannot be set (it is a constant, the independent variable or has no start value)");
    ResolvedStartValue r;
    r.variable = &v;
    auto bad = [&]() {
      return UsageError("--start-value: '" + sv.value + "' is not a valid " + typeName(v.type) +
                        " value for " + excerpt(v.name));
    };
    switch (v.type) {
      case VariableType::Real: {
        // A non-finite start is no state or parameter a unit can run from.
        // Read as the other numbers of the command line are.
        NumberProblem problem = NumberProblem::None;
        auto x = parseCommandLineDouble(sv.value, &problem);
        const std::string what = problem == NumberProblem::NotANumber ? "is not a valid Real value"
                                 : problem == NumberProblem::NotFinite ? "is not a finite Real value"
                                                                       : "is too small for a double";
        if (!x)
          throw UsageError("--start-value: '" + sv.value + "' " + what + " for " + excerpt(v.name) +
                           " (numbers are " + kCommandLineNumbers + ")");
        r.real = *x;
        break;
      }
      case VariableType::Integer: {
        auto x = parseInt(sv.value);
        if (!x) throw bad();
        r.integer = *x;
        break;
      }
      case VariableType::Boolean: {
        auto x = parseBool(sv.value);
        if (!x) throw bad();
        r.integer = *x ? fmi2True : fmi2False;
        break;
      }
      case VariableType::String:
        r.text = sv.value;
        break;
    }
    // Refused as an input file's value is: a start in degrees Celsius for
    // a temperature in kelvins would otherwise run, or fail far from it.
    if (v.type == VariableType::Real || v.type == VariableType::Integer) {
      const double x = v.type == VariableType::Real ? r.real : r.integer;
      const std::string bound = outOfBoundsText(v, x);
      if (!bound.empty())
        throw UsageError("--start-value: " + excerpt(v.name) + " = " + formatDouble(x) + " " + bound);
    }
    resolved.push_back(r);
  }
  return resolved;
}

void applyStartValues(UnitInstance& instance, const std::vector<ResolvedStartValue>& values,
                      double time) {
  const Fmi2Functions& f = instance.fmi();
  fmi2Component c = instance.component();
  for (const ResolvedStartValue& r : values) {
    const fmi2ValueReference vr = r.variable->valueReference;
    fmi2Status status = fmi2OK;
    const char* function = "";
    switch (r.variable->type) {
      case VariableType::Real:
        status = f.SetReal(c, &vr, 1, &r.real);
        function = "fmi2SetReal";
        break;
      case VariableType::Integer:
        status = f.SetInteger(c, &vr, 1, &r.integer);
        function = "fmi2SetInteger";
        break;
      case VariableType::Boolean:
        status = f.SetBoolean(c, &vr, 1, &r.integer);
        function = "fmi2SetBoolean";
        break;
      case VariableType::String: {
        fmi2String s = r.text.c_str();
        status = f.SetString(c, &vr, 1, &s);
        function = "fmi2SetString";
        break;
      }
    }
    requireAccepted(instance, status, function, "start value of ", "set", r.variable->name, time);
  }
}

std::string aliasedStartValuesNote(const std::vector<ResolvedStartValue>& values) {
  std::string notes;
  for (size_t last = 0; last < values.size(); ++last) {
    if (givenLater(values, last, true)) continue;
    // The last value of each name of the variable, in the order set.
    std::vector<const ResolvedStartValue*> named;
    bool differ = false;
    for (size_t i = 0; i <= last; ++i) {
      if (!sameVariable(*values[i].variable, *values[last].variable) || givenLater(values, i, false)) continue;
      named.push_back(&values[i]);
      differ = differ || !sameValue(values[i], values[last]);
    }
    if (!differ) continue;
    std::string list;
    for (size_t k = 0; k < named.size(); ++k)
      list += std::string(k == 0 ? "" : k + 1 < named.size() ? ", " : " and ") + excerpt(named[k]->variable->name) +
              " = " + fieldOf(*named[k]);
    notes += "vexsim: --start-value: " + list + " are names of one variable of the unit (value reference " +
             std::to_string(values[last].variable->valueReference) + "), set in that order: the unit got the last, " +
             excerpt(values[last].variable->name) + " = " + fieldOf(values[last]) + "\n";
  }
  return notes;
}

std::string replacedStartValuesNote(UnitInstance& instance, const std::vector<ResolvedStartValue>& values,
                                   double time) {
  std::string notes;
  for (size_t i = 0; i < values.size(); ++i) {
    const ResolvedStartValue& r = values[i];
    const Variable& v = *r.variable;
    if (givenLater(values, i, true) || v.causality == "input") continue;
    const ReadValue read = readValue(instance, v);
    if (read.status != fmi2OK || sameValue(read.value, r)) continue;
    notes += "vexsim: --start-value: " + excerpt(v.name) + " = " + fieldOf(r) +
             " is replaced by the unit's initialisation, which computes it: it is " + fieldOf(read.value) +
             " at t = " + formatDouble(time) + " (set the parameters it comes from instead)\n";
  }
  return notes;
}

OutputRecorder::OutputRecorder(const ModelDescription& description,
                               const std::optional<std::vector<std::string>>& names,
                               const std::vector<std::string>& options) {
  if (names) {
    for (size_t i = 0; i < names->size(); ++i)
      variables_.push_back(
          &lookUp(description, (*names)[i], i < options.size() ? options[i] : "--output-variables"));
    gatherReals();
    return;
  }
  std::vector<bool> taken(description.variables.size(), false);
  for (int i : description.outputs) {
    if (taken[static_cast<size_t>(i)]) continue;
    taken[static_cast<size_t>(i)] = true;
    variables_.push_back(&description.variables[static_cast<size_t>(i)]);
  }
  for (int i : description.states) {
    if (taken[static_cast<size_t>(i)]) continue;
    taken[static_cast<size_t>(i)] = true;
    variables_.push_back(&description.variables[static_cast<size_t>(i)]);
  }
  gatherReals();
}

void OutputRecorder::gatherReals() {
  for (const Variable* v : variables_) {
    if (v->type != VariableType::Real) return;
  }
  for (const Variable* v : variables_) reals_.push_back(v->valueReference);
  realValues_.resize(reals_.size());
}

std::vector<std::string> OutputRecorder::names() const {
  std::vector<std::string> names;
  for (const Variable* v : variables_) names.push_back(v->name);
  return names;
}

std::vector<std::string> OutputRecorder::values(UnitInstance& instance, double time) const {
  const Fmi2Functions& f = instance.fmi();
  fmi2Component c = instance.component();
  std::vector<std::string> fields;
  fields.reserve(variables_.size());
  if (!reals_.empty() && f.GetReal(c, reals_.data(), reals_.size(), realValues_.data()) == fmi2OK) {
    for (size_t i = 0; i < reals_.size(); ++i) {
      const fmi2Real x = realValues_[i];
      if (!std::isfinite(x)) throw nonFiniteOutput(x, *variables_[i], time);
      fields.push_back(formatDouble(x));
    }
    return fields;
  }
  // One by one (also after a refusal of them all, so that the message
  // names the variable refused).
  for (const Variable* v : variables_) {
    const ReadField read = readField(instance, *v, time);
    requireAccepted(instance, read.status, read.function, "", "give", v->name, time);
    fields.push_back(read.field);
  }
  return fields;
}

namespace {

// "the unit's inputs: 'a', 'b'", for a column that names none of them: a
// typo or a wrong case is seen at once. A unit with many inputs gets the
// first few and their count.
std::string unitInputsText(const ModelDescription& description) {
  constexpr size_t kShown = 10;
  std::vector<const Variable*> inputs;
  for (const Variable& v : description.variables)
    if (v.causality == "input") inputs.push_back(&v);
  if (inputs.empty()) return "the unit has no inputs";
  std::string text = "the unit's inputs: ";
  for (size_t i = 0; i < inputs.size() && i < kShown; ++i)
    text += (i > 0 ? ", " : "") + excerpt(inputs[i]->name);
  if (inputs.size() > kShown) text += " and " + std::to_string(inputs.size() - kShown) + " more";
  return text;
}

// A value the input may not take (below its declared min, above its max) is
// refused before the run, naming the file's line and time: a placeholder for
// a missing value (-999) or a file in degrees Celsius would otherwise make
// the unit fail somewhere later, or run on with a value it was never meant
// to see. Values between the rows are interpolated, so they stay inside too.
void refuseValuesOutOfRange(const InputTable& table, size_t column, const Variable& v) {
  if (!v.min && !v.max) return;
  for (size_t row = 0; row < table.rowCount(); ++row) {
    const double x = table.value(column, row);
    const std::string bound = outOfBoundsText(v, x);
    if (bound.empty()) continue;
    throw std::runtime_error("input file '" + table.origin() + "' line " + std::to_string(table.line(row)) + ": " +
                             excerpt(v.name) + " = " + formatDouble(x) + " at t = " + formatDouble(table.time(row)) +
                             " s " + bound);
  }
}

}  // namespace

InputBinding::InputBinding(const ModelDescription& description, InputTable table)
    : table_(std::move(table)), unitInterpolates_(description.canInterpolateInputs) {
  for (size_t i = 0; i < table_->names().size(); ++i) {
    const std::string& name = table_->names()[i];
    const int index = description.find(name);
    if (index < 0)
      throw std::runtime_error(
          "--input-file: unknown variable " + excerpt(name) + " (" + unitInputsText(description) + ")" +
          didYouMean(name, namesOf(description, [](const Variable& v) { return v.causality == "input"; })));
    const Variable& v = description.variables[static_cast<size_t>(index)];
    if (v.causality != "input")
      throw std::runtime_error("--input-file: variable " + excerpt(v.name) + " is not an input (" +
                               unitInputsText(description) + ")");
    if (v.type == VariableType::String)
      throw std::runtime_error("--input-file: String input " + excerpt(v.name) + " is not supported");
    refuseValuesOutOfRange(*table_, i, v);
    columns_.push_back({i, &v});
  }
}

bool InputBinding::sets(const Variable& variable) const {
  return std::any_of(columns_.begin(), columns_.end(),
                     [&](const Column& col) { return col.variable == &variable; });
}

bool InputBinding::hasDiscrete() const {
  for (const Column& col : columns_)
    if (col.variable->type != VariableType::Real) return true;
  return false;
}

double InputBinding::realAt(const Column& col, double t, bool leftLimit, bool held) const {
  return held ? table_->hold(col.tableColumn, t) : table_->interpolate(col.tableColumn, t, leftLimit);
}

void InputBinding::setContinuous(UnitInstance& instance, double t, bool leftLimit, bool held) const {
  continuousGivenAt_ = t;
  givenUntil_ = t;
  leftLimitGiven_ = leftLimit;
  heldGiven_ = held;
  for (const Column& col : columns_) {
    if (col.variable->type != VariableType::Real) continue;
    const fmi2ValueReference vr = col.variable->valueReference;
    const fmi2Real x = realAt(col, t, leftLimit, held);
    requireAccepted(instance, instance.fmi().SetReal(instance.component(), &vr, 1, &x), "fmi2SetReal",
                    "input ", "set", col.variable->name, t);
  }
}

void InputBinding::setSlopes(UnitInstance& instance, double t, double tEnd) const {
  givenUntil_ = tEnd;
  if (!unitInterpolates_) return;
  std::vector<fmi2ValueReference> refs;
  std::vector<fmi2Real> slopes;
  bool moving = false;
  for (const Column& col : columns_) {
    if (col.variable->type != VariableType::Real) continue;
    refs.push_back(col.variable->valueReference);
    slopes.push_back(table_->slope(col.tableColumn, t, tEnd));
    moving = moving || slopes.back() != 0;
  }
  if (!moving) return;
  // One call for all of them: a unit ramps every input by the slopes it was
  // given last, so none may keep one from an earlier step.
  const std::vector<fmi2Integer> orders(refs.size(), 1);
  const fmi2Status status = instance.fmi().SetRealInputDerivatives(instance.component(), refs.data(), refs.size(),
                                                                    orders.data(), slopes.data());
  if (status == fmi2OK) return;
  std::string names;
  for (const Column& col : columns_) {
    if (col.variable->type != VariableType::Real) continue;
    if (!names.empty()) names += ", ";
    names += col.variable->name;
  }
  requireAccepted(instance, status, "fmi2SetRealInputDerivatives", "input ", "take the slopes of", names, t);
}

void InputBinding::setDiscrete(UnitInstance& instance, double t) const {
  discreteGivenAt_ = t;
  for (const Column& col : columns_) {
    if (col.variable->type == VariableType::Real) continue;
    const fmi2ValueReference vr = col.variable->valueReference;
    const double held = table_->hold(col.tableColumn, t);
    fmi2Status status;
    const char* function = "fmi2SetBoolean";
    if (col.variable->type == VariableType::Integer) {
      function = "fmi2SetInteger";
      if (!(std::fabs(held) < 2147483648.0) || held != std::floor(held))
        throw std::runtime_error("--input-file: value " + formatDouble(held) + " of Integer input " +
                                 excerpt(col.variable->name) + " is not an integer");
      const fmi2Integer x = static_cast<fmi2Integer>(held);
      status = instance.fmi().SetInteger(instance.component(), &vr, 1, &x);
    } else {
      const fmi2Boolean x = held != 0 ? fmi2True : fmi2False;
      status = instance.fmi().SetBoolean(instance.component(), &vr, 1, &x);
    }
    requireAccepted(instance, status, function, "input ", "set", col.variable->name, t);
  }
}

std::optional<double> InputBinding::nextChange(double t) const {
  std::optional<double> next;
  for (const Column& col : columns_) {
    auto change = col.variable->type == VariableType::Real ? table_->nextJump(col.tableColumn, t)
                                                            : table_->nextChange(col.tableColumn, t);
    if (change && (!next || *change < *next)) next = change;
  }
  return next;
}

std::optional<double> InputBinding::nextRowTime(double t) const {
  if (!table_) return std::nullopt;
  return table_->nextRowTime(t);
}

std::string InputBinding::rowsText(double from, double to) const {
  // A file with many rows at one time is shown in part.
  constexpr size_t kShown = 6;
  const auto [first, last] = table_->rowsOver(from, to);
  std::string text = "input file " + quotedWhole(table_->origin()) + ", its rows " +
                     (from == to ? "around t = " + formatDouble(from)
                                 : "over the step from t = " + formatDouble(from) + " to " + formatDouble(to)) +
                     ": ";
  for (size_t row = first; row <= last && row < first + kShown; ++row) {
    text += (row > first ? "; line " : "line ") + std::to_string(table_->line(row)) +
            ", t = " + formatDouble(table_->time(row)) + ":";
    for (size_t i = 0; i < columns_.size(); ++i)
      text += std::string(i > 0 ? ", " : " ") + excerpt(columns_[i].variable->name) + " = " +
              formatDouble(table_->value(columns_[i].tableColumn, row));
  }
  if (last >= first + kShown) text += "; and " + std::to_string(last + 1 - first - kShown) + " more rows";
  return text;
}

std::string InputBinding::lastGivenText() const {
  if (columns_.empty() || (!continuousGivenAt_ && !discreteGivenAt_)) return "";
  const double t = continuousGivenAt_.value_or(*discreteGivenAt_);
  std::string values;
  bool beforeJump = false;
  for (const Column& col : columns_) {
    std::string value;
    if (col.variable->type == VariableType::Real) {
      const double x = realAt(col, t, leftLimitGiven_, heldGiven_);
      beforeJump = beforeJump || x != realAt(col, t, false, heldGiven_);
      value = formatDouble(x);
    } else if (discreteGivenAt_) {
      const double held = table_->hold(col.tableColumn, *discreteGivenAt_);
      value = col.variable->type == VariableType::Boolean ? (held != 0 ? "true" : "false") : formatDouble(held);
    } else {
      continue;  // not given yet
    }
    values += (values.empty() ? "" : ", ") + excerpt(col.variable->name) + " = " + value;
  }
  const double until = continuousGivenAt_ ? std::max(givenUntil_, t) : t;
  return "inputs at t = " + formatDouble(t) + (beforeJump ? " (before their jump there)" : "") + ": " +
         values + "\n" + rowsText(t, until);
}

}  // namespace vexsim

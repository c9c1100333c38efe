// Setting and reading variables by name: start values, recorded outputs and
// inputs from a CSV table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "csv_io.h"
#include "model_description.h"
#include "options.h"
#include "unit_instance.h"

namespace vexsim {

// A start value checked against the model description (also a value read
// back from the unit, to compare with it).
struct ResolvedStartValue {
  const Variable* variable = nullptr;
  double real = 0;
  int integer = 0;
  std::string text;
};

// "is below the minimum 0 the unit declares for it (in K: degrees Celsius +
// 273.15)" for a value outside the variable's declared min or max, else
// empty: the one check of a value against its bounds, for the input file's
// values and the start values alike.
std::string outOfBoundsText(const Variable& variable, double value);

// Looks every name up and converts its value to the variable's type; throws
// UsageError for unknown names, values of the wrong form or outside the
// variable's declared bounds, and variables that cannot be set.
std::vector<ResolvedStartValue> resolveStartValues(const ModelDescription& description,
                                                   const std::vector<StartValue>& values);
// Sets them in the unit (time: for the messages); a value the unit does not
// take fails the run.
void applyStartValues(UnitInstance& instance, const std::vector<ResolvedStartValue>& values,
                      double time);

// Before the run: a note for each variable given start values under two
// or more of its names (aliases: of one type and value reference) that
// differ, naming them in the order set and the last, the one the unit got
// ("'x' = 2 and 'xAlias' = 3 are names of one variable of the unit (value
// reference 0), set in that order: the unit got the last, 'xAlias' = 3");
// empty when there is none. Of a name given twice its last value counts, as
// for any option given twice; values the same (as replacedStartValuesNote
// compares them) are no mistake.
std::string aliasedStartValuesNote(const std::vector<ResolvedStartValue>& values);

// After the initialisation: a note for each start value given (the last one
// of a variable, under any of its names) that the unit's initialisation
// replaced by a value of its own (a state it computes from parameters, such
// as a room's temperature from its air's start), which a run would
// otherwise take in silence; empty when none was. Inputs are left out: the
// input file sets them, and without one they keep the value given. A Real
// read back within a few roundings of the one given is kept (293.15 as
// 293.15000000000003, -0 as 0); the others are compared exactly. One the
// unit does not give is left out.
std::string replacedStartValuesNote(UnitInstance& instance, const std::vector<ResolvedStartValue>& values,
                                   double time);

// The recorded variables and their current values as CSV fields.
class OutputRecorder {
 public:
  // names empty: the outputs, then the continuous states not already listed.
  // options: the option each name came with, for the message about one the
  // unit lacks (--output-variables where none is given).
  OutputRecorder(const ModelDescription& description,
                 const std::optional<std::vector<std::string>>& names,
                 const std::vector<std::string>& options = {});
  std::vector<std::string> names() const;
  // Throws when the unit does not give a value (any status but fmi2OK).
  std::vector<std::string> values(UnitInstance& instance, double time) const;

 private:
  void gatherReals();

  std::vector<const Variable*> variables_;
  // Where every recorded variable is a Real, their references for one
  // fmi2GetReal per row (a unit's call costs more than the copy of a value:
  // Korbisan2's Model Exchange writes two rows per event).
  std::vector<fmi2ValueReference> reals_;
  mutable std::vector<fmi2Real> realValues_;
};

// Inputs of the unit fed from an input table.
class InputBinding {
 public:
  InputBinding() = default;
  // Every table column must name a variable with causality "input" of type
  // Real, Integer or Boolean; throws std::runtime_error otherwise.
  InputBinding(const ModelDescription& description, InputTable table);

  bool empty() const { return columns_.empty(); }
  // Whether a column of the file is this variable: the file then sets it
  // from the start on.
  bool sets(const Variable& variable) const;
  bool hasDiscrete() const;
  // Real inputs, linearly interpolated at t (left limits at a jump when asked),
  // or with held set the value of the last row at or before t.
  void setContinuous(UnitInstance& instance, double t, bool leftLimit = false, bool held = false) const;
  // Co-Simulation of a unit that cannot interpolate its inputs: it gets each
  // row's value held to the next row, whatever the communication points, so
  // that its run does not depend on the output interval.
  bool holdsRows() const { return !unitInterpolates_; }
  // Co-Simulation: the Real inputs' slopes over the step from t to tEnd
  // (InputTable::slope) with fmi2SetRealInputDerivatives, where the unit can
  // interpolate inputs, so that it sees the inputs as Model Exchange does
  // instead of holding them over the step. All zero: nothing is set, the
  // unit holds them (it drops the slopes of a step when the step ends).
  // Called for every step, also of a unit that holds its inputs: the
  // message of a failed step names the file's rows over the whole step.
  void setSlopes(UnitInstance& instance, double t, double tEnd) const;
  // Integer and Boolean inputs, held from the last row at or before t.
  void setDiscrete(UnitInstance& instance, double t) const;
  // Earliest time after t at which a discrete input changes or a Real input
  // jumps (a repeated time in the table).
  std::optional<double> nextChange(double t) const;
  // First row time of the file after t: Co-Simulation steps there, so that
  // a unit sees every row (a ramp's change of slope, a held value's change).
  std::optional<double> nextRowTime(double t) const;
  // The values last given to the unit, for the message of a failed run
  // ("inputs at t = 52: 'TDryBul' = -5.2"), and on a line of its own the
  // file's rows they came from, with their line numbers: those of the
  // failed Co-Simulation step, or those around the time of Model Exchange's
  // failed evaluation. A value the unit fails on far from its cause (a
  // ramp towards a placeholder like -999) is so shown as it stands in the
  // file. Empty before any were given.
  std::string lastGivenText() const;

 private:
  struct Column {
    size_t tableColumn;
    const Variable* variable;
  };
  // "input file 'w.csv', its rows over the step from t = 0 to 60: line 2,
  // t = 0: 'TDryBul' = 268.15; line 3, t = 60: ..." (InputTable::rowsOver).
  std::string rowsText(double from, double to) const;
  // A Real input's value at t as setContinuous gives it.
  double realAt(const Column& col, double t, bool leftLimit, bool held) const;
  std::optional<InputTable> table_;
  std::vector<Column> columns_;
  // When the inputs were last given: a run can fail in any evaluation, so
  // every one keeps its time (two stores beside the unit's calls).
  mutable std::optional<double> continuousGivenAt_, discreteGivenAt_;
  // The end of the Co-Simulation step the inputs were last given for (their
  // time itself in Model Exchange, which evaluates at a point).
  mutable double givenUntil_ = 0;
  mutable bool leftLimitGiven_ = false;
  mutable bool heldGiven_ = false;
  bool unitInterpolates_ = false;  // the unit's canInterpolateInputs
};

}  // namespace vexsim

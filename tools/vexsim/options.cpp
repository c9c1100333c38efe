/*
 * Turns the command-line words into an Options value, or throws UsageError with the reason.
 * parseOptions walks the words once: a word not starting with "--" (or any word after "--") is the
 * unit path, and a long option takes its value either after '=' or from the next word. The numeric
 * helpers check each value's form and range before it is stored. After the loop, names given more
 * than once are recorded as notes, and the unit's presence and the time order are checked.
 * splitVariableList splits --output-variables lists, and usageText and versionText return the help
 * and version texts.
 */
#include "options.h"

#include <cmath>
#include <cstdint>
#include <map>

#include "numbers.h"
#include "version.h"

namespace vexsim {

namespace {

// Throws for any text parseCommandLineDouble refuses, and returns the number otherwise. Only the
// TooSmall case adds a reason of its own. For example, "1e-400" is refused as "too small for a
// double", while "inf" and "abc" both get the general message listing the accepted forms.
double finiteNumber(const std::string& option, const std::string& text) {
  NumberProblem problem = NumberProblem::None;
  auto value = parseCommandLineDouble(text, &problem);
  if (!value)
    throw UsageError("option " + option + " needs a finite number, got '" + text + "'" +
                     (problem == NumberProblem::TooSmall ? ", too small for a double" : "") +
                     " (numbers are " + kCommandLineNumbers + ")");
  return *value;
}

// How many decimal digits the text starts with.
size_t leadingDigits(const std::string& text) {
  // Stops at the first non-digit, so "12e3" gives 2, "-5" gives 0 and an empty text gives 0.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  return digits;
}

// A row count: decimal digits, optionally with a decimal exponent ("5e6"),
// read as an integer: through a double, 2^53 + 1 would round to 2^53 and
// pass the limit.
long long rowLimit(const std::string& option, const std::string& text) {
  auto refuse = [&]() -> long long {
    throw UsageError("option " + option + " needs a whole number from 1 to " +
                     std::to_string(kLargestMaxRows) + ", got '" + text + "'");
  };
  // No leading digit ("", "e6", "-1", ".5") is refused at once, which also covers negative and
  // fractional counts.
  const size_t digits = leadingDigits(text);
  if (digits == 0) return refuse();
  // The exponent is everything after the single character following the digits. For "5e6" that is
  // "6"; for "5e" it is empty, which is refused below.
  const std::string exponent = digits < text.size() ? text.substr(digits + 1) : "";
  // Only one 'e' or 'E' followed by at least one digit and nothing else may follow the mantissa.
  // "5.0", "5e+6", "5e6x" and "5E" are all refused.
  if (digits < text.size() && ((text[digits] != 'e' && text[digits] != 'E') || exponent.empty() ||
                               leadingDigits(exponent) != exponent.size()))
    return refuse();
  // Digit by digit and power by power, refused as soon as the limit is
  // passed: no overflow however long the text.
  long long value = 0;
  for (size_t i = 0; i < digits; ++i) {
    value = 10 * value + (text[i] - '0');
    // Checked after every digit, so value never exceeds kLargestMaxRows before the next
    // multiplication by 10. A text of a thousand digits is refused without overflow.
    if (value > kLargestMaxRows) return refuse();
  }
  // "0", "000" and "0e9" are all refused here, before the exponent is read, since no power of ten
  // makes zero a valid count.
  if (value == 0) return refuse();
  // An exponent above 16 passes the limit whatever the digits (10^16 >
  // 2^53), so it is refused as soon as it is read.
  int power = 0;
  for (char d : exponent) {
    power = 10 * power + (d - '0');
    if (power > 16) return refuse();
  }
  // Worked example: "5e6" has value 5 and power 6, and six multiplications give 5000000. "9e15" is
  // refused at the first product above the limit.
  for (; power > 0; --power) {
    value *= 10;
    if (value > kLargestMaxRows) return refuse();
  }
  return value;
}

// A byte count: digits with an optional binary K, M or G suffix.
std::uintmax_t byteLimit(const std::string& option, const std::string& text) {
  auto refuse = [&]() -> std::uintmax_t {
    throw UsageError("option " + option +
                     " needs a whole number of bytes from 1, optionally with K, M or G "
                     "(binary: 4G is 4 GiB), got '" + text + "'");
  };
  const size_t digits = leadingDigits(text);
  // At most 15 digits keeps std::stoull below its overflow, since 10^15 fits easily. At most one
  // character may follow the digits, so "4GB" or "4 G" is refused.
  if (digits == 0 || digits > 15 || text.size() > digits + 1) return refuse();
  int shift = 0;
  if (text.size() == digits + 1) {
    // Only the upper-case letters are suffixes; "4k" or "4g" is refused.
    switch (text[digits]) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: return refuse();
    }
  }
  const std::uintmax_t number = std::stoull(text.substr(0, digits));
  // Comparing with UINTMAX_MAX >> shift before shifting keeps the shift from losing high bits. For
  // example, "4G" gives 4 << 30 = 4294967296.
  if (number == 0 || number > (UINTMAX_MAX >> shift)) return refuse();
  return number << shift;
}

long long entryLimit(const std::string& option, const std::string& text) {
  const size_t digits = leadingDigits(text);
  // The text must be digits only (no suffix, sign or exponent), at most 15 of them so std::stoll
  // cannot overflow, and not zero. "007" is taken as 7.
  if (digits == 0 || digits > 15 || digits != text.size() || std::stoll(text) == 0)
    throw UsageError("option " + option + " needs a whole number from 1, got '" + text + "'");
  return std::stoll(text);
}

// Where a name given more than once is: its first, second and last place,
// and how often.
struct Repeated {
  // first is the index of the first occurrence, second of the second, last of the last; count is
  // the total number of occurrences.
  size_t first, second, last, count;
};

// The names given more than once, in the order of their second place.
std::vector<Repeated> repeatedNames(const std::vector<std::string>& names) {
  // The map holds every name seen, keyed by name. order keeps each repeated name once, in the
  // order it was first repeated.
  std::map<std::string, Repeated> seen;
  std::vector<std::string> order;
  for (size_t i = 0; i < names.size(); ++i) {
    // try_emplace leaves an existing entry alone, so first stays at the first occurrence and later
    // occurrences only update the fields below.
    auto [at, isNew] = seen.try_emplace(names[i], Repeated{i, 0, i, 1});
    if (isNew) continue;
    Repeated& r = at->second;
    // The post-increment sees 1 only on the second occurrence, so second and order are set once
    // per name. For example, a,b,a,b,a gives a = {0,2,4,3} and b = {1,3,3,2}, in the order a, b.
    if (r.count++ == 1) {
      r.second = i;
      order.push_back(names[i]);
    }
    r.last = i;
  }
  std::vector<Repeated> repeated;
  for (const std::string& name : order) repeated.push_back(seen.at(name));
  return repeated;
}

// A name given twice is taken as given, but most likely not meant so (a list
// pasted twice): said once per name. A recorded variable gets a column each
// time, as a script may count on its columns; a start value is set each
// time, in order, so the last one holds.
void noteNamesGivenTwice(Options& o) {
  // Turns a count into "twice" for 2 and "N times" otherwise.
  auto times = [](size_t n) { return n == 2 ? std::string("twice") : std::to_string(n) + " times"; };
  // outputVariableOptions is kept the same length as outputVariables, so r.second picks the
  // spelling (--output-variable or --output-variables) that supplied the second copy.
  if (o.outputVariables)
    for (const Repeated& r : repeatedNames(*o.outputVariables))
      o.notes.push_back(o.outputVariableOptions[r.second] + ": '" + (*o.outputVariables)[r.first] + "' is given " +
                        times(r.count) + "; it is recorded in a column each time");
  std::vector<std::string> names;
  for (const StartValue& v : o.startValues) names.push_back(v.name);
  for (const Repeated& r : repeatedNames(names))
    o.notes.push_back("--start-value: '" + names[r.first] + "' is given " + times(r.count) + "; the last value, '" +
                      o.startValues[r.last].value + "', is taken");
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool positionalOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Checked before the positional test, because "-h" does not start with "--" and would
    // otherwise be refused as an unknown option.
    if (arg == "-h" && !positionalOnly) {
      // fmusim's short spelling of --help.
      o.help = true;
      continue;
    }
    // Words without the "--" prefix, and every word after "--", are positional. A lone "-" is also
    // taken as a unit path, since only longer dash-led words are refused.
    if (positionalOnly || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (arg.size() > 1 && arg[0] == '-' && !positionalOnly)
        throw UsageError("unknown option '" + arg + "'");
      // Only one unit is accepted; a second positional word is refused, naming both.
      if (!o.unitPath.empty())
        throw UsageError("more than one unit given ('" + o.unitPath + "' and '" + arg + "')");
      o.unitPath = arg;
      continue;
    }
    if (arg == "--") {
      positionalOnly = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    // Split at the first '=', so "--start-time=1e3" gives option "--start-time" with the value
    // "1e3". Any later '=' stays in the value.
    if (auto eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Uses the inline value at most once and then clears it. Without one it consumes the next
    // word, advancing i past it. That is why a missing value is reported only when the option has
    // no following word.
    auto value = [&]() -> std::string {
      if (inlineValue) {
        std::string v = *inlineValue;
        inlineValue.reset();
        return v;
      }
      if (i + 1 >= args.size()) throw UsageError("option " + arg + " needs a value");
      return args[++i];
    };
    if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--interface-type") {
      std::string v = value();
      if (v == "me") o.interfaceType = InterfaceType::ModelExchange;
      else if (v == "cs") o.interfaceType = InterfaceType::CoSimulation;
      else throw UsageError("option --interface-type needs 'me' or 'cs', got '" + v + "'");
    } else if (arg == "--start-time") {
      o.startTime = finiteNumber(arg, value());
    } else if (arg == "--stop-time") {
      o.stopTime = finiteNumber(arg, value());
    } else if (arg == "--tolerance") {
      o.tolerance = finiteNumber(arg, value());
      // The range check runs after finiteNumber, so "0" and "-1" get this message, not the
      // number-form message.
      if (*o.tolerance <= 0) throw UsageError("option --tolerance needs a positive number");
    } else if (arg == "--output-interval") {
      o.outputInterval = finiteNumber(arg, value());
      if (*o.outputInterval <= 0)
        throw UsageError("option --output-interval needs a positive number");
    } else if (arg == "--max-rows") {
      o.maxRows = rowLimit(arg, value());
    } else if (arg == "--max-unpacked-bytes") {
      o.unpackLimits.bytes = byteLimit(arg, value());
    } else if (arg == "--max-unpacked-entries") {
      o.unpackLimits.entries = entryLimit(arg, value());
    } else if (arg == "--max-csv-line-bytes") {
      o.maxCsvLineBytes = static_cast<std::size_t>(byteLimit(arg, value()));
    } else if (arg == "--start-value") {
      // --start-value reads two words directly rather than calling value, so an inline "=" would
      // be left unread; it is refused with its own message.
      if (inlineValue) throw UsageError("option --start-value takes NAME VALUE, not NAME=VALUE");
      // Requires two more words after the option. For example, "--start-value x" at the end of the
      // line is refused.
      if (i + 2 >= args.size()) throw UsageError("option --start-value needs a NAME and a VALUE");
      o.startValues.push_back({args[i + 1], args[i + 2]});
      i += 2;
    } else if (arg == "--input-file") {
      o.inputFile = value();
    } else if (arg == "--output-file") {
      o.outputFile = value();
    } else if (arg == "--model-description") {
      o.modelDescriptionFile = value();
    } else if (arg == "--output-variables" || arg == "--output-variable") {
      // The plural takes a list; the singular, fmusim's spelling, one name
      // as it is (commas and all), once per variable.
      const std::vector<std::string> names =
          arg == "--output-variables" ? splitVariableList(value()) : std::vector<std::string>{value()};
      // For the singular form, an empty argument is refused here. For the plural form,
      // splitVariableList has already refused any empty name, and it always returns at least one
      // name, so front() is valid.
      if (names.front().empty()) throw UsageError("option --output-variable needs a name");
      // Emplaced on first use, so an engaged optional means the user chose the variables, even
      // though each option appends to the list.
      if (!o.outputVariables) o.outputVariables.emplace();
      o.outputVariables->insert(o.outputVariables->end(), names.begin(), names.end());
      // One option spelling is appended per name, keeping outputVariableOptions index-aligned with
      // outputVariables.
      o.outputVariableOptions.insert(o.outputVariableOptions.end(), names.size(), arg);
    } else if (arg == "--logging-on") {
      o.loggingOn = true;
    } else if (arg == "--log-fmi-calls") {
      o.traceCalls = true;
    } else if (arg == "--log-fmi") {
      // fmusim users mean the trace of calls; scripts written for vexsim
      // mean the unit's own log, which it keeps giving.
      o.traceCalls = true;
      o.loggingOn = true;
    } else if (arg == "--statistics") {
      o.statistics = true;
    } else if (arg == "--solver") {
      // fmusim's choice of integrator for Model Exchange. vexsim has one,
      // CVODE's BDF: a script that names it runs as it would; another is
      // refused rather than silently replaced by CVODE.
      const std::string v = value();
      // Only "cvode" is accepted; it changes nothing, since CVODE is the only integrator.
      if (v != "cvode")
        throw UsageError("option --solver: vexsim integrates Model Exchange with CVODE only ('cvode'), not '" +
                         v + "'");
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
    // An inline value no branch consumed means the option takes none. For example, "--help=1" or
    // "--statistics=yes" is refused here.
    if (inlineValue) throw UsageError("option " + arg + " takes no value");
  }
  // Run after the loop so that every occurrence across all options is counted before any note is
  // written.
  noteNamesGivenTwice(o);
  // --help and --version are the only cases that need no unit.
  if (!o.help && !o.version && o.unitPath.empty()) throw UsageError("no unit given (an .fmu or a .so file)");
  // Checked only when both times are given on the command line, so a clash with DefaultExperiment
  // times is not caught here. Equal times pass.
  if (o.startTime && o.stopTime && *o.stopTime < *o.startTime)
    throw UsageError("the stop time is before the start time");
  return o;
}

// Commas split names only outside quotes and at bracket depth 0. The quote and bracket characters
// stay in the names, so "Pel, 'a,b', x[1,2]" gives Pel, 'a,b' and x[1,2].
std::vector<std::string> splitVariableList(const std::string& list) {
  std::vector<std::string> names;
  std::string current;
  // A ']' with no open bracket is kept as an ordinary character and leaves depth at 0. An unclosed
  // quote or bracket makes the rest of the list one name.
  int depth = 0;
  bool quoted = false;
  // "Pel, TDryBul" as a shell user writes a list: the blanks around a name
  // are no part of it (a name's own blanks stand inside quotes or brackets).
  auto take = [&] {
    const size_t first = current.find_first_not_of(" \t");
    // Only spaces and tabs around a name are trimmed. A name that is blank after trimming throws,
    // so "a,,b", a trailing comma, or an empty list is refused.
    current = first == std::string::npos ? "" : current.substr(first, current.find_last_not_of(" \t") - first + 1);
    if (current.empty()) throw UsageError("empty name in variable list '" + list + "'");
    names.push_back(current);
    current.clear();
  };
  for (char c : list) {
    if (quoted) {
      if (c == '\'') quoted = false;
    } else if (c == '\'') {
      quoted = true;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      take();
      continue;
    }
    current += c;
  }
  // The text after the last comma is always taken as a name, so every call returns at least one
  // name or throws.
  take();
  return names;
}

// A raw string literal, so the text is printed exactly as laid out. The limits, defaults and exit
// codes it states are not derived from the code and need editing by hand when those change.
const char* usageText() {
  return R"(usage: vexsim [options] UNIT
  e.g. vexsim --stop-time 86400 --input-file weather.csv --output-file out.csv Korbisan2.fmu
       vexsim --interface-type me --output-variable Pel Korbisan2.fmu > out.csv

UNIT is an FMI 2.0 unit: an .fmu archive, an unpacked .fmu folder, or a unit
library (.so) whose modelDescription.xml lies beside it, in the unpacked
folder it lies in (FOLDER/binaries/linux64/X.so), or is given with
--model-description.

options (fmusim's spellings are taken where vexsim does the same):
  --interface-type me|cs      Model Exchange (host-side CVODE) or Co-Simulation
                              (default: cs when the unit offers it, else me)
  --start-time T              start time (default: DefaultExperiment, else 0);
                              numbers as C's strtod reads them (0x1p-3 too)
  --stop-time T               stop time (default: DefaultExperiment, else start + 1)
  --tolerance TOL             relative tolerance (default: DefaultExperiment, else 1e-6)
  --output-interval H         output grid spacing (default: DefaultExperiment
                              stepSize, else (stop - start) / 500)
  --start-value NAME VALUE    set a parameter or start value by name before
                              initialisation (repeatable); values outside its
                              declared min/max refused
  --input-file FILE.csv       input trajectories: header time,<input names>,
                              then rows of comma-separated numbers, time in s
                              (the unit's time, not hours or dates); values
                              outside an input's declared min/max refused;
                              Real inputs interpolated linearly, held before
                              the first and after the last row (said on stderr)
  --output-file FILE.csv      result file (default: standard output)
  --output-variable NAME      a variable to record (repeatable)
  --output-variables a,b,c    variables to record (default: the outputs, then
                              the continuous states not already listed)
  --model-description FILE    modelDescription.xml of a unit library
  --logging-on                switch the unit's debug logging on
  --log-fmi-calls             trace every FMI call (arguments, status) to stderr
  --log-fmi                   both of the above
  --statistics                Model Exchange: print CVODE's work and the events
                              to stderr at the end of the run
  --solver cvode              Model Exchange's integrator: CVODE (BDF), the only
                              one (fmusim's option; any other is refused)
  -h, --help                  show this text
  --version                   show vexsim's version

Results: a CSV header time,<names>, then one row per output point (Model
Exchange adds a row just before and just after each event), numbers in the
shortest form that reads back to the same double. On a terminal, a run that
takes more than a second shows how far it has got on stderr ("vexsim:  42 %"),
cleared at the end.

limits (what is beyond them is refused with a message before anything is
allocated for it), the first four set by their options:
  --max-rows N                most rows the result file may get, a whole number
                              from 1 to 2^53, digits with an optional exponent
                              (5e6) (default 1000000); a longer output grid is
                              refused before the run
  --max-unpacked-bytes N      most bytes an .fmu may unpack to, all entries
                              together (default 4G: 4 GiB; K, M, G suffixes are
                              binary), checked against the sizes the archive
                              declares and the bytes really written
  --max-unpacked-entries N    most files and folders an .fmu may unpack to,
                              counting the folders its entry names imply
                              (default 100000)
  --max-csv-line-bytes N      longest line of the input file, and so of any
                              field in it (default 1M: 1 MiB; K, M, G suffixes)
  .fmu entry names of at most 1024 bytes and 32 levels (what was unpacked is
  removed); a model description without a DOCTYPE, of at most 1 GiB, 5000000
  variables with unique names, 1000000 event indicators and 1000000
  continuous states (10000 in Model Exchange, which uses a dense Jacobian)

exit status (tools/vexsim/README.md tells each case):
  0    the run reached the stop time, or the unit ended it itself
  1    the run failed, as the message says: a file that cannot be read or
       written, an input file that does not fit the unit (a column that
       names none of its inputs, a value outside an input's declared min or
       max, dates as times), an .fmu or model description that is malformed
       or beyond the limits, a call the unit answered with an error or a
       refusal (the inputs the unit had are named), a value the unit gives as
       NaN or infinite, too many rows from events, a full disk or the file-size
       limit (a result file of vexsim's own is cut back to its last whole
       row), a FIFO nobody reads, a standard output closed at start, or a
       help or version text that cannot be written
  2    bad command line: an unknown or malformed option or value (a --solver
       other than cvode), a stop time before the start time, an output grid
       of more than --max-rows rows, a name the unit does not have (the
       nearest it has are offered) or cannot take, an interface type it
       lacks, an output file that is the unit, the input file or the model
       description: refused before anything is written
  130  interrupted by Ctrl-C (SIGINT); 128 + the signal for SIGTERM (143),
       SIGHUP (129), SIGQUIT (131), SIGUSR1 (138), SIGUSR2 (140) and SIGALRM
       (142). The rows so far are kept, the unit is freed and the unpacked
       .fmu removed (a unit that does not return within 2 s is not waited
       for); a second interrupt ends vexsim at once
  141  the output was closed by its reader before the run ended (vexsim ... |
       head -n 2, or a FIFO whose reader goes away): the run is stopped, the
       unit freed and the unpacked .fmu removed, without a message
)";
}

// VEXSIM_VERSION comes from version.h and is appended after the program name, giving one line with
// no trailing newline.
std::string versionText() { return std::string("vexsim ") + VEXSIM_VERSION; }

}  // namespace vexsim

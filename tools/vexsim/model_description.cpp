#include "model_description.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <unordered_set>
#include <utility>

#include "numbers.h"
#include "quoted_text.h"

namespace vexsim {

namespace {

struct TextReaderDeleter {
  void operator()(xmlTextReader* reader) const { xmlFreeTextReader(reader); }
};

// What the XML parser reported, ranked when the reading failed: libxml2
// refuses texts, comments and attribute values beyond XML_MAX_TEXT_LENGTH and
// names beyond XML_MAX_NAME_LENGTH (vexsim does not ask for huge documents),
// in terse words followed by an error about where it gave up, so that refusal
// is named plainly and comes first; then the first fatal error, as errors
// before it (an undeclared namespace prefix) are ones the parser reads through.
struct ParseErrors {
  std::string tooLong, firstFatal, firstError;

  std::string reason() const {
    if (!tooLong.empty()) return tooLong;
    if (!firstFatal.empty()) return firstFatal;
    return firstError.empty() ? "cannot be read" : firstError;
  }

  // What a refusal for size is about, told by its code: the parser stops at
  // a single token beyond its lookup limit as an internal error, before it
  // knows what the token is, and reports a text node beyond the limit as a
  // lack of memory.
  static std::string tooLongWhat(const xmlError& error) {
    if (error.domain != XML_FROM_PARSER) return {};
    const std::string limit = std::to_string(XML_MAX_TEXT_LENGTH) + " bytes";
    switch (error.code) {
      case XML_ERR_INTERNAL_ERROR: return "a text, comment or attribute value longer than " + limit;
      case XML_ERR_NO_MEMORY: return "a text longer than " + limit;
      case XML_ERR_NAME_TOO_LONG:
        return "a name longer than " + std::to_string(XML_MAX_NAME_LENGTH) + " bytes";
      default: return {};
    }
  }

  static void keep(void* arg, xmlErrorPtr error) {
    auto* errors = static_cast<ParseErrors*>(arg);
    if (!error || error->level < XML_ERR_ERROR) return;  // warnings do not stop reading
    std::string message = error->message ? error->message : "cannot be read";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    const std::string at = error->line > 0 ? " (at line " + std::to_string(error->line) + ")" : "";
    if (const std::string what = tooLongWhat(*error); !what.empty() && errors->tooLong.empty())
      errors->tooLong = what + at + ", more than vexsim reads";
    if (error->level == XML_ERR_FATAL && errors->firstFatal.empty()) errors->firstFatal = message + at;
    if (errors->firstError.empty()) errors->firstError = message + at;
  }
};

bool isCIdentifier(const std::string& text) {
  if (text.empty() || text.size() > kMaxModelIdentifierLength) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(text[0])) return false;
  for (char c : text)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Reads the description as a stream of elements, so that memory follows what
// is kept of it, not the size of the document: a tree of the whole file
// costs about ten times the file.
class DescriptionParser {
 public:
  DescriptionParser(std::string path, const DescriptionLimits& limits)
      : path_(std::move(path)), limits_(limits) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("model description '" + path_ + "': " + why);
  }

  ModelDescription parse() {
    reader_.reset(xmlReaderForFile(path_.c_str(), nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!reader_) fail("cannot be read");
    xmlTextReaderSetStructuredErrorHandler(reader_.get(), ParseErrors::keep, &errors_);
    int rc;
    while ((rc = xmlTextReaderRead(reader_.get())) == 1) {
      const int type = xmlTextReaderNodeType(reader_.get());
      // A description declares no document type; one with a DTD could
      // declare entities, which vexsim will not leave to the parser's
      // defaults to expand or not.
      if (type == XML_READER_TYPE_DOCUMENT_TYPE)
        fail("has a DOCTYPE declaration; a model description has none, and vexsim reads none");
      const int depth = xmlTextReaderDepth(reader_.get());
      if (type == XML_READER_TYPE_END_ELEMENT && depth == 2) endOfVariable();
      if (type != XML_READER_TYPE_ELEMENT) continue;
      const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader_.get()));
      if (depth == 0) {
        rootElement(name);
      } else if (depth == 1) {
        endOfVariable();
        section_ = name;
        topElement(name);
      } else if (section_ == "ModelVariables") {
        variablesElement(name, depth);
      } else if (section_ == "ModelStructure") {
        structureElement(name, depth);
      }
    }
    // Errors the parser recovers from (a namespace prefix not declared) do
    // not make the document unreadable.
    if (rc < 0) fail(errors_.reason());
    if (!sawRoot_) fail("the root element is not <fmiModelDescription>");
    reader_.reset();
    finish();
    return std::move(md_);
  }

 private:
  std::optional<std::string> attribute(const char* name) const {
    xmlChar* value = xmlTextReaderGetAttribute(reader_.get(), BAD_CAST name);
    if (!value) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
  }

  std::optional<double> realAttribute(const char* name) const {
    auto text = attribute(name);
    if (!text) return std::nullopt;
    auto value = parseDouble(*text);
    if (!value) fail(std::string("attribute ") + name + "=" + excerpt(*text) + " is not a number");
    return value;
  }

  std::optional<int> intAttribute(const char* name) const {
    auto text = attribute(name);
    if (!text) return std::nullopt;
    auto value = parseInt(*text);
    if (!value) fail(std::string("attribute ") + name + "=" + excerpt(*text) + " is not an integer");
    return value;
  }

  bool boolAttribute(const char* name) const {
    auto text = attribute(name);
    if (!text) return false;
    auto value = parseBool(*text);
    if (!value) fail(std::string("attribute ") + name + "=" + excerpt(*text) + " is not a Boolean");
    return *value;
  }

  // The identifier names the library file in an archive: anything but a C
  // identifier could lead out of the unpacked folder.
  std::string modelIdentifier(const std::string& element) const {
    std::string identifier = attribute("modelIdentifier").value_or("");
    if (!identifier.empty() && !isCIdentifier(identifier))
      fail("<" + element + "> modelIdentifier " + excerpt(identifier) +
           " is not a C identifier (letters, digits and '_', not starting with a digit, at most " +
           std::to_string(kMaxModelIdentifierLength) + " characters)");
    return identifier;
  }

  void rootElement(const std::string& name) {
    if (name != "fmiModelDescription") fail("the root element is not <fmiModelDescription>");
    sawRoot_ = true;
    md_.fmiVersion = attribute("fmiVersion").value_or("");
    if (md_.fmiVersion.rfind("2.", 0) != 0)
      fail("fmiVersion " + excerpt(md_.fmiVersion) + " is not FMI 2.0");
    md_.modelName = attribute("modelName").value_or("");
    md_.guid = attribute("guid").value_or("");
    md_.numberOfEventIndicators = intAttribute("numberOfEventIndicators").value_or(0);
    if (md_.numberOfEventIndicators < 0) fail("numberOfEventIndicators is negative");
    if (md_.numberOfEventIndicators > limits_.eventIndicators)
      fail("numberOfEventIndicators=\"" + std::to_string(md_.numberOfEventIndicators) +
           "\" is more than vexsim takes (" + std::to_string(limits_.eventIndicators) + ")");
  }

  void topElement(const std::string& name) {
    if (name == "ModelExchange") {
      md_.hasModelExchange = true;
      md_.meModelIdentifier = modelIdentifier(name);
      md_.completedIntegratorStepNotNeeded = boolAttribute("completedIntegratorStepNotNeeded");
    } else if (name == "CoSimulation") {
      md_.hasCoSimulation = true;
      md_.csModelIdentifier = modelIdentifier(name);
      md_.canHandleVariableCommunicationStepSize =
          boolAttribute("canHandleVariableCommunicationStepSize");
      md_.canInterpolateInputs = boolAttribute("canInterpolateInputs");
    } else if (name == "DefaultExperiment") {
      md_.startTime = realAttribute("startTime");
      md_.stopTime = realAttribute("stopTime");
      md_.tolerance = realAttribute("tolerance");
      md_.stepSize = realAttribute("stepSize");
    }
  }

  void variablesElement(const std::string& name, int depth) {
    if (depth == 2) {
      endOfVariable();
      if (name != "ScalarVariable") return;
      // Beyond the limit the variables are only counted, for the message.
      if (++variableCount_ > limits_.variables) return;
      pending_ = scalarVariable();
      if (xmlTextReaderIsEmptyElement(reader_.get())) endOfVariable();
    } else if (depth == 3 && pending_ && name != "Annotations") {
      typeElement(name, *pending_);
      md_.variables.push_back(std::move(*pending_));
      pending_.reset();
      // Names select variables on the command line and in the results, so
      // each must be unique.
      auto [first, isNew] = names_.insert(md_.variables.size() - 1);
      if (!isNew)
        fail("the variable name " + excerpt(md_.variables.back().name) + " is used twice (variables " +
             std::to_string(*first + 1) + " and " + std::to_string(md_.variables.size()) + ")");
    }
  }

  // A variable whose type element has not come by its end has none.
  void endOfVariable() {
    if (pending_) fail("variable " + excerpt(pending_->name) + " has no type element");
  }

  Variable scalarVariable() const {
    Variable v;
    auto name = attribute("name");
    if (!name || name->empty()) fail("a ScalarVariable has no name");
    v.name = *name;
    auto vr = attribute("valueReference");
    if (!vr) fail("variable " + excerpt(v.name) + " has no valueReference");
    char* end = nullptr;
    errno = 0;
    unsigned long long number = strtoull(vr->c_str(), &end, 10);
    if (vr->empty() || *end != '\0' || errno != 0 || number > 0xFFFFFFFFull || (*vr)[0] == '-')
      fail("variable " + excerpt(v.name) + " has a bad valueReference " + excerpt(*vr));
    v.valueReference = static_cast<fmi2ValueReference>(number);
    if (auto c = attribute("causality")) v.causality = *c;
    if (auto c = attribute("variability")) v.variability = *c;
    if (auto c = attribute("initial")) v.initial = *c;
    return v;
  }

  void typeElement(const std::string& name, Variable& v) const {
    if (name == "Real") {
      v.type = VariableType::Real;
      v.nominal = realAttribute("nominal");
      v.derivativeOf = intAttribute("derivative").value_or(0);
      v.unit = attribute("unit").value_or("");
    } else if (name == "Integer" || name == "Enumeration") {
      v.type = VariableType::Integer;
    } else if (name == "Boolean") {
      v.type = VariableType::Boolean;
    } else if (name == "String") {
      v.type = VariableType::String;
    } else {
      fail("variable " + excerpt(v.name) + " has an unknown type element " + excerpt(name));
    }
    v.start = attribute("start");
    if (v.type == VariableType::Real || v.type == VariableType::Integer) {
      v.min = realAttribute("min");
      v.max = realAttribute("max");
    }
  }

  void structureElement(const std::string& name, int depth) {
    if (depth == 2) {
      list_ = name == "Outputs" ? &outputs_ : name == "Derivatives" ? &derivatives_ : nullptr;
      // A list given twice: the last one counts.
      if (list_) list_->clear();
      if (list_ == &derivatives_) dependencies_.clear();
    } else if (depth == 3 && list_ && name == "Unknown") {
      auto index = intAttribute("index");
      if (!index) fail("ModelStructure refers to a variable index out of range");
      list_->push_back(*index);
      if (list_ == &derivatives_) dependencies_.push_back(dependencyList(*index));
    }
  }

  // The 1-based indices of a derivative's dependencies as written; nothing
  // without the attribute. Each known is listed once at most, so a list
  // longer than the variables counted so far is refused before it is kept.
  std::optional<std::vector<int>> dependencyList(int unknown) const {
    auto text = attribute("dependencies");
    if (!text) return std::nullopt;
    std::vector<int> indices;
    size_t at = 0;
    while (true) {
      at = text->find_first_not_of(" \t\r\n", at);
      if (at == std::string::npos) break;
      size_t end = text->find_first_of(" \t\r\n", at);
      if (end == std::string::npos) end = text->size();
      const std::string token = text->substr(at, end - at);
      const bool digits = token.find_first_not_of("0123456789") == std::string::npos;
      auto value = digits ? parseInt(token) : std::nullopt;
      if (!value)
        fail("ModelStructure/Derivatives: the dependencies of unknown " + std::to_string(unknown) + " hold " +
             excerpt(token) + ", which is not a variable index");
      if (static_cast<long long>(indices.size()) >= variableCount_)
        fail("ModelStructure/Derivatives: the dependencies of unknown " + std::to_string(unknown) +
             " list more knowns than there are variables");
      indices.push_back(*value);
      at = end;
    }
    return indices;
  }

  // Checks what refers to variables, once all of them are known.
  std::vector<int> unknowns(const std::vector<int>& indices) const {
    const size_t count = md_.variables.size();
    for (int index : indices)
      if (index < 1 || static_cast<size_t>(index) > count)
        fail("ModelStructure refers to a variable index out of range");
    // Each variable is listed once at most: a longer list is not a model.
    if (indices.size() > count) fail("ModelStructure lists more unknowns than there are variables");
    std::vector<int> zeroBased(indices.begin(), indices.end());
    for (int& index : zeroBased) --index;
    return zeroBased;
  }

  void finish() {
    if (variableCount_ > limits_.variables)
      fail("it has " + std::to_string(variableCount_) + " variables, more than vexsim takes (" +
           std::to_string(limits_.variables) + ")");
    if (!md_.hasModelExchange && !md_.hasCoSimulation)
      fail("neither <ModelExchange> nor <CoSimulation> is given");
    if (md_.hasModelExchange && md_.meModelIdentifier.empty())
      fail("<ModelExchange> has no modelIdentifier");
    if (md_.hasCoSimulation && md_.csModelIdentifier.empty())
      fail("<CoSimulation> has no modelIdentifier");

    for (size_t i = 0; i < md_.variables.size(); ++i) {
      const Variable& v = md_.variables[i];
      if (v.derivativeOf == static_cast<int>(i) + 1)
        fail("variable " + excerpt(v.name) + " is declared the derivative of itself");
      if (v.derivativeOf < 0 || static_cast<size_t>(v.derivativeOf) > md_.variables.size())
        fail("variable " + excerpt(v.name) + " has derivative=\"" + std::to_string(v.derivativeOf) +
             "\", which is no variable's index");
    }
    md_.outputs = unknowns(outputs_);
    md_.derivatives = unknowns(derivatives_);
    if (md_.outputs.empty()) {
      for (size_t i = 0; i < md_.variables.size(); ++i)
        if (md_.variables[i].causality == "output") md_.outputs.push_back(static_cast<int>(i));
    }
    if (static_cast<long long>(md_.derivatives.size()) > limits_.states)
      fail("it has " + std::to_string(md_.derivatives.size()) +
           " continuous states, more than vexsim takes (" + std::to_string(limits_.states) + ")");
    std::vector<bool> isState(md_.variables.size(), false);
    for (int d : md_.derivatives) {
      const Variable& der = md_.variables[d];
      if (der.type != VariableType::Real || der.derivativeOf < 1)
        fail("derivative " + excerpt(der.name) + " does not name its state");
      const size_t state = static_cast<size_t>(der.derivativeOf - 1);
      if (isState[state])
        fail("the state " + excerpt(md_.variables[state].name) +
             " has two derivatives in ModelStructure/Derivatives");
      isState[state] = true;
      md_.states.push_back(static_cast<int>(state));
    }
    stateDependencies();
  }

  // Checks every list given and maps them to state positions. A known that
  // is no state is no column of the state Jacobian: an input, or what units
  // list besides (BouncingBall's der(v) lists its parameter g, others the
  // time), which other hosts take, so vexsim does. The pattern is kept only
  // when every derivative gives its list.
  void stateDependencies() {
    std::vector<int> position(md_.variables.size(), -1);
    for (size_t k = 0; k < md_.states.size(); ++k) position[md_.states[k]] = static_cast<int>(k);
    std::vector<std::vector<int>> pattern(dependencies_.size());
    bool complete = true;
    for (size_t k = 0; k < dependencies_.size(); ++k) {
      complete = complete && dependencies_[k].has_value();
      if (!dependencies_[k]) continue;
      const std::string& derivative = md_.variables[md_.derivatives[k]].name;
      for (int index : *dependencies_[k]) {
        if (index < 1 || static_cast<size_t>(index) > md_.variables.size())
          fail("the dependencies of derivative " + excerpt(derivative) + " refer to variable index " +
               std::to_string(index) + ", which is out of range");
        if (position[index - 1] >= 0) pattern[k].push_back(position[index - 1]);
      }
    }
    if (complete) md_.stateDependencies = std::move(pattern);
  }

  // Variable indices hashed by name, so names are held once.
  struct NameHash {
    const ModelDescription* md;
    size_t operator()(size_t i) const { return std::hash<std::string>()(md->variables[i].name); }
  };
  struct NameEqual {
    const ModelDescription* md;
    bool operator()(size_t a, size_t b) const { return md->variables[a].name == md->variables[b].name; }
  };

  std::string path_;
  DescriptionLimits limits_;
  std::unique_ptr<xmlTextReader, TextReaderDeleter> reader_;
  ParseErrors errors_;
  ModelDescription md_;
  bool sawRoot_ = false;
  std::string section_;                  // the element below the root being read
  std::optional<Variable> pending_;      // a ScalarVariable before its type element
  long long variableCount_ = 0;
  std::unordered_set<size_t, NameHash, NameEqual> names_{16, NameHash{&md_}, NameEqual{&md_}};
  std::vector<int> outputs_, derivatives_;  // 1-based, as written
  std::vector<std::optional<std::vector<int>>> dependencies_;  // per derivative, 1-based, as written
  std::vector<int>* list_ = nullptr;        // the ModelStructure list being read
};

}  // namespace

ModelDescription readModelDescription(const std::string& path, const DescriptionLimits& limits) {
  DescriptionParser parser(path, limits);
  std::error_code sizeError;
  const std::uintmax_t bytes = std::filesystem::file_size(path, sizeError);
  if (!sizeError && bytes > limits.fileBytes)
    parser.fail("the file has " + std::to_string(bytes) + " bytes; vexsim reads at most " +
                std::to_string(limits.fileBytes));
  return parser.parse();
}

int ModelDescription::find(const std::string& name) const {
  for (size_t i = 0; i < variables.size(); ++i)
    if (variables[i].name == name) return static_cast<int>(i);
  return -1;
}

const std::string* ModelDescription::nameOf(VariableType type, fmi2ValueReference vr) const {
  for (const Variable& v : variables)
    if (v.type == type && v.valueReference == vr) return &v.name;
  return nullptr;
}

const char* typeName(VariableType type) {
  switch (type) {
    case VariableType::Real: return "Real";
    case VariableType::Integer: return "Integer";
    case VariableType::Boolean: return "Boolean";
    case VariableType::String: return "String";
  }
  return "?";
}

}  // namespace vexsim

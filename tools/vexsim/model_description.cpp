#include "model_description.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "numbers.h"

namespace vexsim {

namespace {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool isElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

class Reader {
 public:
  explicit Reader(std::string path) : path_(std::move(path)) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("model description '" + path_ + "': " + why);
  }

  std::optional<double> realAttribute(const xmlNode* node, const char* name) const {
    auto text = attribute(node, name);
    if (!text) return std::nullopt;
    auto value = parseDouble(*text);
    if (!value) fail(std::string("attribute ") + name + "=\"" + *text + "\" is not a number");
    return value;
  }

  std::optional<int> intAttribute(const xmlNode* node, const char* name) const {
    auto text = attribute(node, name);
    if (!text) return std::nullopt;
    auto value = parseInt(*text);
    if (!value) fail(std::string("attribute ") + name + "=\"" + *text + "\" is not an integer");
    return value;
  }

  bool boolAttribute(const xmlNode* node, const char* name) const {
    auto text = attribute(node, name);
    if (!text) return false;
    auto value = parseBool(*text);
    if (!value) fail(std::string("attribute ") + name + "=\"" + *text + "\" is not a Boolean");
    return *value;
  }

  Variable variable(const xmlNode* node) const {
    Variable v;
    auto name = attribute(node, "name");
    if (!name || name->empty()) fail("a ScalarVariable has no name");
    v.name = *name;
    auto vr = attribute(node, "valueReference");
    if (!vr) fail("variable '" + v.name + "' has no valueReference");
    char* end = nullptr;
    errno = 0;
    unsigned long long number = strtoull(vr->c_str(), &end, 10);
    if (vr->empty() || *end != '\0' || errno != 0 || number > 0xFFFFFFFFull || (*vr)[0] == '-')
      fail("variable '" + v.name + "' has a bad valueReference \"" + *vr + "\"");
    v.valueReference = static_cast<fmi2ValueReference>(number);
    if (auto c = attribute(node, "causality")) v.causality = *c;
    if (auto c = attribute(node, "variability")) v.variability = *c;
    if (auto c = attribute(node, "initial")) v.initial = *c;

    const xmlNode* typeNode = nullptr;
    for (const xmlNode* child = node->children; child; child = child->next) {
      if (child->type == XML_ELEMENT_NODE && !isElement(child, "Annotations")) {
        typeNode = child;
        break;
      }
    }
    if (!typeNode) fail("variable '" + v.name + "' has no type element");
    if (isElement(typeNode, "Real")) {
      v.type = VariableType::Real;
      v.nominal = realAttribute(typeNode, "nominal");
      v.derivativeOf = intAttribute(typeNode, "derivative").value_or(0);
    } else if (isElement(typeNode, "Integer") || isElement(typeNode, "Enumeration")) {
      v.type = VariableType::Integer;
    } else if (isElement(typeNode, "Boolean")) {
      v.type = VariableType::Boolean;
    } else if (isElement(typeNode, "String")) {
      v.type = VariableType::String;
    } else {
      fail("variable '" + v.name + "' has an unknown type element <" +
           reinterpret_cast<const char*>(typeNode->name) + ">");
    }
    v.start = attribute(typeNode, "start");
    return v;
  }

  std::vector<int> unknowns(const xmlNode* list, size_t variableCount) const {
    std::vector<int> indices;
    for (const xmlNode* u = list->children; u; u = u->next) {
      if (!isElement(u, "Unknown")) continue;
      auto index = intAttribute(u, "index");
      if (!index || *index < 1 || static_cast<size_t>(*index) > variableCount)
        fail("ModelStructure refers to a variable index out of range");
      // Each variable is listed once at most: a longer list is not a model.
      if (indices.size() == variableCount)
        fail("ModelStructure lists more unknowns than there are variables");
      indices.push_back(*index - 1);
    }
    return indices;
  }

 private:
  std::string path_;
};

}  // namespace

ModelDescription readModelDescription(const std::string& path, const DescriptionLimits& limits) {
  Reader reader(path);
  std::error_code sizeError;
  const std::uintmax_t bytes = std::filesystem::file_size(path, sizeError);
  if (!sizeError && bytes > limits.fileBytes)
    reader.fail("the file has " + std::to_string(bytes) + " bytes; vexsim reads at most " +
                std::to_string(limits.fileBytes));
  std::unique_ptr<xmlDoc, XmlDocDeleter> doc(
      xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* error = xmlGetLastError();
    std::string why = error && error->message ? error->message : "cannot be read";
    while (!why.empty() && why.back() == '\n') why.pop_back();
    reader.fail(why);
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !isElement(root, "fmiModelDescription"))
    reader.fail("the root element is not <fmiModelDescription>");

  ModelDescription md;
  md.fmiVersion = attribute(root, "fmiVersion").value_or("");
  if (md.fmiVersion.rfind("2.", 0) != 0)
    reader.fail("fmiVersion \"" + md.fmiVersion + "\" is not FMI 2.0");
  md.modelName = attribute(root, "modelName").value_or("");
  md.guid = attribute(root, "guid").value_or("");
  md.numberOfEventIndicators = reader.intAttribute(root, "numberOfEventIndicators").value_or(0);
  if (md.numberOfEventIndicators < 0) reader.fail("numberOfEventIndicators is negative");
  if (md.numberOfEventIndicators > limits.eventIndicators)
    reader.fail("numberOfEventIndicators=\"" + std::to_string(md.numberOfEventIndicators) +
                "\" is more than vexsim takes (" + std::to_string(limits.eventIndicators) + ")");

  const xmlNode* structure = nullptr;
  for (const xmlNode* node = root->children; node; node = node->next) {
    if (isElement(node, "ModelExchange")) {
      md.hasModelExchange = true;
      md.meModelIdentifier = attribute(node, "modelIdentifier").value_or("");
      md.completedIntegratorStepNotNeeded =
          reader.boolAttribute(node, "completedIntegratorStepNotNeeded");
    } else if (isElement(node, "CoSimulation")) {
      md.hasCoSimulation = true;
      md.csModelIdentifier = attribute(node, "modelIdentifier").value_or("");
      md.canHandleVariableCommunicationStepSize =
          reader.boolAttribute(node, "canHandleVariableCommunicationStepSize");
    } else if (isElement(node, "DefaultExperiment")) {
      md.startTime = reader.realAttribute(node, "startTime");
      md.stopTime = reader.realAttribute(node, "stopTime");
      md.tolerance = reader.realAttribute(node, "tolerance");
      md.stepSize = reader.realAttribute(node, "stepSize");
    } else if (isElement(node, "ModelVariables")) {
      long long count = 0;
      for (const xmlNode* v = node->children; v; v = v->next)
        if (isElement(v, "ScalarVariable")) ++count;
      if (count > limits.variables)
        reader.fail("it has " + std::to_string(count) + " variables, more than vexsim takes (" +
                    std::to_string(limits.variables) + ")");
      md.variables.reserve(static_cast<size_t>(count));
      // Names select variables on the command line and in the results, so
      // each must be unique.
      std::unordered_map<std::string, size_t> seen;
      for (const xmlNode* v = node->children; v; v = v->next) {
        if (!isElement(v, "ScalarVariable")) continue;
        md.variables.push_back(reader.variable(v));
        auto [first, isNew] = seen.emplace(md.variables.back().name, md.variables.size());
        if (!isNew)
          reader.fail("the variable name '" + md.variables.back().name + "' is used twice (variables " +
                      std::to_string(first->second) + " and " + std::to_string(md.variables.size()) +
                      ")");
      }
    } else if (isElement(node, "ModelStructure")) {
      structure = node;
    }
  }
  if (!md.hasModelExchange && !md.hasCoSimulation)
    reader.fail("neither <ModelExchange> nor <CoSimulation> is given");
  if (md.hasModelExchange && md.meModelIdentifier.empty())
    reader.fail("<ModelExchange> has no modelIdentifier");
  if (md.hasCoSimulation && md.csModelIdentifier.empty())
    reader.fail("<CoSimulation> has no modelIdentifier");

  if (structure) {
    for (const xmlNode* node = structure->children; node; node = node->next) {
      if (isElement(node, "Outputs")) md.outputs = reader.unknowns(node, md.variables.size());
      if (isElement(node, "Derivatives"))
        md.derivatives = reader.unknowns(node, md.variables.size());
    }
  }
  if (md.outputs.empty()) {
    for (size_t i = 0; i < md.variables.size(); ++i)
      if (md.variables[i].causality == "output") md.outputs.push_back(static_cast<int>(i));
  }
  if (static_cast<long long>(md.derivatives.size()) > limits.states)
    reader.fail("it has " + std::to_string(md.derivatives.size()) +
                " continuous states, more than vexsim takes (" + std::to_string(limits.states) + ")");
  std::vector<bool> isState(md.variables.size(), false);
  for (int d : md.derivatives) {
    const Variable& der = md.variables[d];
    if (der.type != VariableType::Real || der.derivativeOf < 1 ||
        static_cast<size_t>(der.derivativeOf) > md.variables.size())
      reader.fail("derivative '" + der.name + "' does not name its state");
    if (isState[static_cast<size_t>(der.derivativeOf - 1)])
      reader.fail("the state '" + md.variables[static_cast<size_t>(der.derivativeOf - 1)].name +
                  "' has two derivatives in ModelStructure/Derivatives");
    isState[static_cast<size_t>(der.derivativeOf - 1)] = true;
    md.states.push_back(der.derivativeOf - 1);
  }
  return md;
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

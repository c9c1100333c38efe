// The parameters a built unit's model description declares, as the walks
// over every parameter read them, and a parameter set through the setter of
// its type.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "loaded_unit.h"

// A start tag of the description: the element's name and its attributes in
// the order written.
struct DescribedElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;

    // The attribute's value; nullptr where the element lacks it.
    const std::string *attribute(const std::string &key) const {
        for (const auto &[k, v] : attributes)
            if (k == key) return &v;
        return nullptr;
    }
    bool has(const std::string &key, const std::string &value) const {
        const std::string *v = attribute(key);
        return v != nullptr && *v == value;
    }
};

// The start tag at `at` (its '<'); `end` is set past its '>'. The
// generator writes every value in double quotes, escaped.
inline DescribedElement describedElementAt(const std::string &text, size_t at, size_t &end) {
    DescribedElement e;
    size_t i = at + 1;
    auto nameEnds = [&](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '/' || c == '>'; };
    while (i < text.size() && !nameEnds(text[i])) e.name += text[i++];
    while (i < text.size() && text[i] != '>') {
        if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r' || text[i] == '/') {
            ++i;
            continue;
        }
        const size_t equals = text.find('=', i), open = text.find('"', equals), close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        e.attributes.emplace_back(text.substr(i, equals - i), text.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    end = i < text.size() ? i + 1 : text.size();
    return e;
}

// A variable of the description: its ScalarVariable element and the type
// element it holds (Real, Integer, Boolean, ...).
struct DescribedVariable {
    DescribedElement variable;
    DescribedElement type;
};

// The unit's variables in the description's order, read once per process.
inline const std::vector<DescribedVariable> &describedVariables(const std::string &unit) {
    static std::mutex guard;
    static std::map<std::string, std::vector<DescribedVariable>> read;
    const std::lock_guard<std::mutex> lock(guard);
    auto it = read.find(unit);
    if (it != read.end()) return it->second;
    const std::string &text = descriptionOf(unit);
    std::vector<DescribedVariable> found;
    for (size_t at = text.find("<ScalarVariable "); at != std::string::npos;
         at = text.find("<ScalarVariable ", at + 1)) {
        size_t end = 0;
        DescribedVariable v{describedElementAt(text, at, end), {}};
        end = text.find_first_not_of(" \n\t\r", end);
        if (end != std::string::npos && text[end] == '<' && text.compare(end, 2, "</") != 0)
            v.type = describedElementAt(text, end, end);
        found.push_back(std::move(v));
    }
    return read.emplace(unit, std::move(found)).first->second;
}

// A parameter as the description gives it.
struct DescribedParameter {
    std::string unit;
    std::string name;
    fmi2ValueReference vr;
    std::string type;    // Real, Integer or Boolean
    std::string start;
};

inline void PrintTo(const DescribedParameter &p, std::ostream *os) { *os << p.unit << " " << p.name; }

// The parameters the unit's description declares with `variability`.
inline std::vector<DescribedParameter> describedParameters(const std::string &unit, const std::string &variability) {
    std::vector<DescribedParameter> found;
    for (const DescribedVariable &v : describedVariables(unit)) {
        const std::string *name = v.variable.attribute("name"), *vr = v.variable.attribute("valueReference"),
                          *start = v.type.attribute("start");
        if (name == nullptr || vr == nullptr || start == nullptr || !v.variable.has("causality", "parameter") ||
            !v.variable.has("variability", variability) ||
            (v.type.name != "Real" && v.type.name != "Integer" && v.type.name != "Boolean"))
            continue;
        found.push_back({unit, *name, static_cast<fmi2ValueReference>(std::stoul(*vr)), v.type.name, *start});
    }
    return found;
}

inline std::vector<DescribedParameter> describedParametersOfBothUnits(const std::string &variability) {
    std::vector<DescribedParameter> all;
    for (const std::string unit : {"Vantrel", "Korbisan2"}) {
        const std::vector<DescribedParameter> some = describedParameters(unit, variability);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

// A test's name for a parameter: the unit and the parameter's name, every
// character but an ASCII letter or digit made '_'.
inline std::string parameterTestName(const DescribedParameter &p) {
    std::string name = p.unit + "_" + p.name;
    for (char &c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
    return name;
}

// Sets the parameter to `value` (a twin: to `value` and back to its start
// value in the same call); the setter's answer.
inline fmi2Status setParameter(LoadedUnit &u, const DescribedParameter &p, double value, bool twin = false) {
    const fmi2ValueReference vr[2] = {p.vr, p.vr};
    const size_t n = twin ? 2 : 1;
    if (p.type == "Real") {
        const double values[2] = {value, std::stod(p.start)};
        return u.fmi.fmi2SetReal(u.c, vr, n, values);
    }
    if (p.type == "Integer") {
        const fmi2Integer values[2] = {static_cast<fmi2Integer>(value), std::stoi(p.start)};
        return u.fmi.fmi2SetInteger(u.c, vr, n, values);
    }
    const fmi2Boolean values[2] = {value != 0 ? fmi2True : fmi2False, p.start == "true" ? fmi2True : fmi2False};
    return u.fmi.fmi2SetBoolean(u.c, vr, n, values);
}

// The parameters a built unit's model description declares, as the walks
// over every parameter read them, and a parameter set through the setter of
// its type.
#pragma once

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "loaded_unit.h"

inline std::string descriptionOf(const std::string &unit) {
    std::ifstream in(modelUnit(unit).modelDescription);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    const std::string text = descriptionOf(unit);
    const std::regex variable("<ScalarVariable name=\"([^\"]+)\" valueReference=\"([0-9]+)\"[^>]*causality=\"parameter\" "
                              "variability=\"" + variability + "\"[^>]*>\\s*<(Real|Integer|Boolean)[^>]* start=\"([^\"]*)\"");
    std::vector<DescribedParameter> found;
    for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it)
        found.push_back({unit, (*it)[1], static_cast<fmi2ValueReference>(std::stoul((*it)[2])), (*it)[3], (*it)[4]});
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

// A test's name for a parameter: the unit and the parameter's name.
inline std::string parameterTestName(const DescribedParameter &p) {
    return p.unit + "_" + std::regex_replace(p.name, std::regex("[^A-Za-z0-9]"), "_");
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

/*
 * Checks a model's declare function against the start values in its model description. The arrays
 * are filled with NaN, declare writes into them, and every slot must then hold a number. The
 * description is then parsed with libxml2: each start attribute under a ScalarVariable is
 * collected with the variable's name and value reference. The reference's kind routes each value
 * to X, DP or U, and its index selects the slot whose value must equal the start exactly.
 */
#include "declared_starts.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "vex/value_reference.h"

namespace {

// Returns "" when the attribute is absent. The copy libxml allocates is freed here.
std::string property(xmlNode *node, const char *name) {
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string result = value ? reinterpret_cast<const char *>(value) : "";
    xmlFree(value);
    return result;
}

// Only element nodes can match, so whitespace text and comment nodes are skipped.
bool named(xmlNode *node, const char *name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

struct Start {
    std::string name;
    uint32_t reference = 0;
    double value = 0;
};

std::vector<Start> describedStarts(const std::string &path) {
    std::vector<Start> starts;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) {
        ADD_FAILURE() << "cannot read " << path;
        return starts;
    }
    // Only direct children of the root named ModelVariables are searched.
    for (xmlNode *n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
        if (!named(n, "ModelVariables")) continue;
        for (xmlNode *v = n->children; v; v = v->next) {
            if (!named(v, "ScalarVariable")) continue;
            for (xmlNode *t = v->children; t; t = t->next) {
                if (t->type != XML_ELEMENT_NODE) continue;
                const std::string start = property(t, "start");
                if (start.empty()) continue;
                Start s;
                s.name = property(v, "name");
                // std::stoul throws when valueReference is missing or not a number, since ""
                // cannot be parsed.
                s.reference = static_cast<uint32_t>(std::stoul(property(v, "valueReference")));
                // Boolean starts map "true" to 1 and "false" to 0. Other types go through strtod,
                // which must consume the whole text, so "1.5e3" gives 1500 but "2 K" fails.
                if (named(t, "Boolean")) {
                    EXPECT_TRUE(start == "true" || start == "false") << s.name << ": " << start;
                    s.value = start == "true" ? 1.0 : 0.0;
                } else {
                    char *end = nullptr;
                    s.value = std::strtod(start.c_str(), &end);
                    EXPECT_EQ(*end, '\0') << s.name << ": " << start;
                }
                starts.push_back(s);
            }
        }
    }
    xmlFreeDoc(doc);
    return starts;
}

}  // namespace

void expectDeclareMatchesDescription(const std::string &descriptionPath, DeclareFunctionPointer declare, int nX,
                                     int nDP, int nU) {
    // NaN marks a slot declare never wrote, since any written value is a number and isnan detects
    // what is left.
    const double unset = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> X(nX, unset), DP(nDP, unset), U(nU, unset);
    int32_t QiErr = 0;
    // Only the three arrays and the error word are passed; the flag and remaining arguments are
    // zero or null.
    declare(X.data(), DP.data(), U.data(), nullptr, &QiErr, 0, 0, 0, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(QiErr, 0);
    for (int i = 0; i < nX; ++i) EXPECT_FALSE(std::isnan(X[i])) << "X[" << i << "] not written";
    for (int i = 0; i < nDP; ++i) EXPECT_FALSE(std::isnan(DP[i])) << "DP[" << i << "] not written";
    for (int i = 0; i < nU; ++i) EXPECT_FALSE(std::isnan(U[i])) << "U[" << i << "] not written";

    const std::vector<Start> starts = describedStarts(descriptionPath);
    EXPECT_FALSE(starts.empty()) << descriptionPath << " states no start values";
    for (const Start &s : starts) {
        const uint32_t index = referenceIndex(s.reference);
        std::vector<double> *array = nullptr;
        switch (referenceKind(s.reference)) {
        case KIND_STATE: array = &X; break;
        case KIND_PARAMETER:
        case KIND_FIXED_PARAMETER: array = &DP; break;
        case KIND_INPUT:
        case KIND_FIXED_INPUT: array = &U; break;
        // This continue moves on to the next start, skipping the slot check.
        default: ADD_FAILURE() << s.name << ": a start value on a variable modelDeclare does not write"; continue;
        }
        // ASSERT_LT returns from this function on failure, so starts after an out-of-range index
        // are not checked.
        ASSERT_LT(index, array->size()) << s.name;
        // Both sides read the same decimal text: they agree exactly.
        EXPECT_EQ((*array)[index], s.value) << s.name;
    }
}

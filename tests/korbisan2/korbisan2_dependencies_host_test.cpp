// The derivative dependencies Korbisan2 publishes in its model description:
// exactly the pattern of the unit's own Jacobian column groups (so that the
// two cannot drift apart), and true of the unit driven as a host drives it:
// at points of a simulated day, moving a state or the outdoor temperature
// changes only the derivatives that list it, and the Jacobian vexsim forms
// by column groups equals the one it would form column by column.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sunmatrix/sunmatrix_dense.h>

#include "coloured_jacobian.h"
#include "jacobian_group_table.h"
#include "korbisan2_host_instance.h"
#include "korbisan2_jacobian_groups.h"
#include "korbisan2_variables.h"
#include "reference_data.h"

namespace {

constexpr int kStates = 30;

// Per derivative (by state index): the states and whether the input is
// listed; `given` false for a derivative without the attribute.
struct Published {
    std::vector<std::set<int>> states = std::vector<std::set<int>>(kStates);
    std::vector<bool> input = std::vector<bool>(kStates, false);
    std::vector<bool> given = std::vector<bool>(kStates, false);
};

// The description's variables are the table's in its order, so a 1-based
// index names korbisan2::kVariables[index - 1].
Published published() {
    Published p;
    std::ifstream file(modelUnit("Korbisan2").modelDescription);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const size_t begin = all.find("<Derivatives>"), end = all.find("</Derivatives>");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    const std::string block = all.substr(begin, end - begin);
    const std::regex unknown("<Unknown index=\"(\\d+)\"(?: dependencies=\"([^\"]*)\")?/>");
    const int count = static_cast<int>(std::size(korbisan2::kVariables));
    for (auto it = std::sregex_iterator(block.begin(), block.end(), unknown); it != std::sregex_iterator(); ++it) {
        const int index = std::stoi((*it)[1]);
        EXPECT_TRUE(index >= 1 && index <= count);
        const korbisan2::Variable &derivative = korbisan2::kVariables[index - 1];
        EXPECT_EQ(derivative.kind, KIND_DERIVATIVE) << index;
        const int row = static_cast<int>(derivative.index);
        if (!(*it)[2].matched) continue;
        p.given[row] = true;
        std::istringstream knowns((*it)[2].str());
        for (int known; knowns >> known;) {
            const korbisan2::Variable &v = korbisan2::kVariables[known - 1];
            if (v.kind == KIND_STATE) {
                p.states[row].insert(static_cast<int>(v.index));
            } else {
                EXPECT_EQ(v.kind, KIND_INPUT) << v.name << " listed for derivative " << row;
                p.input[row] = true;
            }
        }
    }
    return p;
}

TEST(Korbisan2Dependencies, ArePublishedAsTheColumnGroupsEncodeThem) {
    const Published p = published();
    std::vector<std::set<int>> encoded(kStates);
    for (const auto &map : readGroupTable(modelJacobianGroups, kStates).rows)
        for (const auto &[column, rows] : map)
            for (int row : rows) encoded[row - 1].insert(column - 1);
    for (int row = 0; row < kStates; ++row) {
        EXPECT_TRUE(p.given[row]) << "derivative " << row << " publishes no dependencies";
        EXPECT_EQ(p.states[row], encoded[row]) << "derivative " << row;
    }
}

// A Model Exchange instance at a point of the day: a Co-Simulation instance
// simulates the day up to it (the day's outdoor temperatures, a minute per
// step) and hands its state over as an image.
struct DayPoint {
    korbisan2test::HostInstance me{fmi2ModelExchange};
    double time = 0;
    double input = 0;
    std::vector<double> x = std::vector<double>(kStates);

    void reach(double t) {
        time = t;
        korbisan2test::HostInstance cs(fmi2CoSimulation);
        CsvTable day;
        std::string error;
        EXPECT_TRUE(readCsv(std::string(WEATHER_DATA_DIR) + "/outdoor_temperature_day1_60s.csv", day, error))
            << error;
        EXPECT_EQ(cs.fmi.fmi2SetupExperiment(cs.c, fmi2True, 1e-6, 0, fmi2False, 0), fmi2OK);
        EXPECT_EQ(cs.fmi.fmi2EnterInitializationMode(cs.c), fmi2OK);
        EXPECT_EQ(cs.fmi.fmi2ExitInitializationMode(cs.c), fmi2OK);
        for (double s = 0; s < t; s += 60) {
            cs.set(korbisan2::TDryBul, valueAt(day, "TDryBul", s));
            ASSERT_EQ(cs.fmi.fmi2DoStep(cs.c, s, 60, fmi2True), fmi2OK) << s;
        }
        fmi2FMUstate state = nullptr;
        ASSERT_EQ(cs.fmi.fmi2GetFMUstate(cs.c, &state), fmi2OK);
        size_t size = 0;
        ASSERT_EQ(cs.fmi.fmi2SerializedFMUstateSize(cs.c, state, &size), fmi2OK);
        std::vector<fmi2Byte> image(size);
        ASSERT_EQ(cs.fmi.fmi2SerializeFMUstate(cs.c, state, image.data(), size), fmi2OK);
        cs.fmi.fmi2FreeFMUstate(cs.c, &state);

        ASSERT_EQ(me.fmi.fmi2SetupExperiment(me.c, fmi2False, 0, 0, fmi2False, 0), fmi2OK);
        ASSERT_EQ(me.fmi.fmi2EnterInitializationMode(me.c), fmi2OK);
        ASSERT_EQ(me.fmi.fmi2ExitInitializationMode(me.c), fmi2OK);
        fmi2FMUstate restored = nullptr;
        ASSERT_EQ(me.fmi.fmi2DeSerializeFMUstate(me.c, image.data(), size, &restored), fmi2OK);
        ASSERT_EQ(me.fmi.fmi2SetFMUstate(me.c, restored), fmi2OK) << me.host.dump();
        me.fmi.fmi2FreeFMUstate(me.c, &restored);
        ASSERT_EQ(me.fmi.fmi2GetContinuousStates(me.c, x.data(), kStates), fmi2OK) << me.host.dump();
        input = me.get(korbisan2::TDryBul);
    }

    // The derivatives at the instance's time with states y and input u.
    std::vector<double> derivatives(const std::vector<double> &y, double u) {
        std::vector<double> f(kStates);
        EXPECT_EQ(me.fmi.fmi2SetTime(me.c, time), fmi2OK);
        me.set(korbisan2::TDryBul, u);
        EXPECT_EQ(me.fmi.fmi2SetContinuousStates(me.c, y.data(), kStates), fmi2OK);
        EXPECT_EQ(me.fmi.fmi2GetDerivatives(me.c, f.data(), kStates), fmi2OK) << me.host.dump();
        return f;
    }
};

// The heat pump off at night, and running at night, in the morning, at
// midday and in the evening (its runs of that day: 3:15 to 3:23, 7:02 to
// 7:12, 12:02 to 12:07, 18:30 to 18:39).
constexpr double kMidday = 43500;
const double kPoints[] = {10800, 11880, 25560, kMidday, 66960};

TEST(Korbisan2Dependencies, OnlyTheListedDerivativesMove) {
    const Published p = published();
    // Per derivative, the columns (the states, then the input) it moved with.
    std::vector<std::set<int>> moved(kStates);
    for (double t : kPoints) {
        DayPoint point;
        ASSERT_NO_FATAL_FAILURE(point.reach(t));
        const std::vector<double> f0 = point.derivatives(point.x, point.input);
        for (int column = 0; column <= kStates; ++column) {
            std::vector<double> y = point.x;
            double u = point.input;
            // Relative steps of 1e-6 and 1e-3: large enough to pass any
            // threshold of the model's algebra, small enough to switch nothing.
            for (double relative : {1e-6, 1e-3}) {
                if (column < kStates)
                    y[column] = point.x[column] + relative * std::fmax(1.0, std::fabs(point.x[column]));
                else
                    u = point.input + relative * std::fabs(point.input);
                const std::vector<double> f = point.derivatives(y, u);
                for (int row = 0; row < kStates; ++row) {
                    const bool listed = column < kStates ? p.states[row].count(column) > 0 : p.input[row];
                    if (f[row] != f0[row]) moved[row].insert(column);
                    if (!listed) {
                        EXPECT_EQ(f[row], f0[row]) << "t = " << t << ": derivative " << row << " moves with "
                                                   << (column < kStates ? "state " + std::to_string(column)
                                                                        : std::string("TDryBul"));
                    }
                }
            }
        }
    }
    // The unit reacts where it lists anything (a unit that ignored its
    // states would pass the check above), and to the outdoor temperature
    // wherever it lists it. Two listed states move nothing at these points:
    // the supply sensor's on the first radiator element and the source
    // pump's volume's on its filter's second state; a listed state too many
    // costs a host nothing but an evaluation.
    for (int row = 0; row < kStates; ++row) {
        if (!p.states[row].empty() || p.input[row]) {
            EXPECT_FALSE(moved[row].empty()) << "derivative " << row;
        }
        EXPECT_EQ(moved[row].count(kStates) > 0, p.input[row]) << "derivative " << row << " and TDryBul";
    }
}

struct UnitRhs {
    DayPoint *point;
    int evaluations = 0;
};

int unitRhs(sunrealtype, N_Vector y, N_Vector f, void *data) {
    auto *r = static_cast<UnitRhs *>(data);
    ++r->evaluations;
    const double *yv = N_VGetArrayPointer(y);
    const std::vector<double> d = r->point->derivatives(std::vector<double>(yv, yv + kStates), r->point->input);
    std::copy(d.begin(), d.end(), N_VGetArrayPointer(f));
    return 0;
}

// At midday, with the heat pump running, the grouped difference quotients of
// the published pattern equal the column-by-column ones, entry by entry.
TEST(Korbisan2Dependencies, GroupedJacobianEqualsTheFullOneAtMidday) {
    DayPoint point;
    ASSERT_NO_FATAL_FAILURE(point.reach(kMidday));
    const Published p = published();
    std::vector<std::vector<int>> pattern(kStates);
    for (int row = 0; row < kStates; ++row) pattern[row].assign(p.states[row].begin(), p.states[row].end());
    const vexsim::ColumnGroups grouped = vexsim::groupColumns(pattern), single = vexsim::singleColumns(kStates);
    // As few groups as the room air has states it depends on.
    EXPECT_EQ(grouped.groups.size(), 7u);

    SUNContext context = nullptr;
    ASSERT_EQ(SUNContext_Create(nullptr, &context), 0);
    N_Vector y = N_VNew_Serial(kStates, context), fy = N_VNew_Serial(kStates, context),
             ewt = N_VNew_Serial(kStates, context), yWork = N_VNew_Serial(kStates, context),
             fWork = N_VNew_Serial(kStates, context);
    SUNMatrix a = SUNDenseMatrix(kStates, kStates, context), b = SUNDenseMatrix(kStates, kStates, context);
    // Weights as vexsim's CVODE has them at tolerance 1e-6 (nominals 1).
    for (int i = 0; i < kStates; ++i) {
        N_VGetArrayPointer(y)[i] = point.x[i];
        N_VGetArrayPointer(ewt)[i] = 1 / (1e-6 * std::fabs(point.x[i]) + 1e-6);
    }
    UnitRhs rhs{&point};
    ASSERT_EQ(unitRhs(point.time, y, fy, &rhs), 0);
    SUNMatZero(a);
    SUNMatZero(b);
    rhs.evaluations = 0;
    ASSERT_EQ(vexsim::groupedDifferenceQuotients(grouped, unitRhs, &rhs, point.time, y, fy, ewt, 5.0, a, yWork,
                                                 fWork),
              0);
    EXPECT_EQ(rhs.evaluations, static_cast<int>(grouped.groups.size()));
    ASSERT_EQ(vexsim::groupedDifferenceQuotients(single, unitRhs, &rhs, point.time, y, fy, ewt, 5.0, b, yWork,
                                                 fWork),
              0);
    int nonZero = 0;
    for (int column = 0; column < kStates; ++column) {
        double scale = 0;
        for (int row = 0; row < kStates; ++row) scale = std::fmax(scale, std::fabs(SM_ELEMENT_D(b, row, column)));
        for (int row = 0; row < kStates; ++row) {
            const double full = SM_ELEMENT_D(b, row, column);
            if (full != 0) ++nonZero;
            EXPECT_NEAR(SM_ELEMENT_D(a, row, column), full, 1e-9 * scale) << "row " << row << ", column " << column;
        }
    }
    EXPECT_GE(nonZero, 60);  // the running heat pump couples the circuits
    SUNMatDestroy(a);
    SUNMatDestroy(b);
    for (N_Vector v : {y, fy, ewt, yWork, fWork}) N_VDestroy(v);
    SUNContext_Free(&context);
}

}  // namespace

// The variables the model description names and describes for a user (the
// room's heat flows, the radiator's temperatures, the flows of the two
// circuits, the coefficient of performance's inputs) read, through their
// described references, the values the model's equations relate: a name on
// the wrong slot, or a description with the wrong sign, breaks a relation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "korbisan2_host_instance.h"
#include "korbisan2_variables.h"

namespace {

using namespace korbisan2;

struct Relation {
    const char *what;
    double left, right;
};

TEST(Korbisan2DescribedVariables, ReadTheValuesTheEquationsRelate) {
    korbisan2test::HostInstance k(fmi2CoSimulation);
    ASSERT_NE(k.c, nullptr);
    const FmiUnit &fmi = k.fmi;
    ASSERT_EQ(fmi.fmi2SetupExperiment(k.c, fmi2False, 0, 0, fmi2True, 3600), fmi2OK);
    ASSERT_EQ(fmi.fmi2EnterInitializationMode(k.c), fmi2OK) << k.host.dump();
    ASSERT_EQ(fmi.fmi2ExitInitializationMode(k.c), fmi2OK) << k.host.dump();
    // Four minutes into the default run (0 degC outside): the heat pump
    // runs its first cycle, both pumps move water and the radiator heats
    // the room.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(fmi.fmi2DoStep(k.c, 60.0 * i, 60.0, fmi2True), fmi2OK) << k.host.dump();
    ASSERT_GT(k.get(Pel), 1000.0);
    ASSERT_GT(k.get(rad_port_a_m_flow), 0.1);
    ASSERT_LT(k.get(rad_QCon_flow), -100.0);

    const double heaCapT = k.get(heaCap_T), roomMass = k.get(vol_dynBal_m);
    const double gains = k.get(theCon_Q_flow) - k.get(preHea_port_Q_flow) - k.get(rad_QCon_flow) -
                         k.get(rad_QRad_flow);
    const double roomCoefficient =
        1005.45 * (roomMass + 0.0009945795414988312 * k.get(heaCap_C)) - 287.05080375666650 * roomMass;
    const double fraRad = k.get(rad_fraRad);
    const Relation relations[] = {
        {"theCon.Q_flow: the conductance times outdoor minus room temperature", k.get(theCon_Q_flow),
         k.get(DP_5) * (k.get(TDryBul) - heaCapT)},
        {"preHea.port.Q_flow: minus the table's heat gain, scaled by the temperature coefficient",
         k.get(preHea_port_Q_flow), -k.get(W_65) * (1 + k.get(DP_7) * (heaCapT - k.get(DP_6)))},
        {"the room's heat balance: what the described heat flows give the room warms it",
         k.get(der_heaCap_T), 0.0009945795414988312 * 1005.45 * gains / roomCoefficient},
        {"rad.QRad_flow and rad.QCon_flow split the radiator's heat by its radiative fraction",
         k.get(rad_QRad_flow) * (1 - fraRad), k.get(rad_QCon_flow) * fraRad},
        {"rad.port_a.m_flow: the sink pump's volume flow times the water's density", k.get(rad_port_a_m_flow),
         995.586 * k.get(heatPumpSystem_pumSin_VMachine_flow)},
        {"sou.ports[1].m_flow: out of the source, the source pump's volume flow times the density",
         k.get(sou_ports_1_m_flow), -995.586 * k.get(heatPumpSystem_pumSou_VMachine_flow)},
        {"calcCOP.Pel: the weighted output", k.get(heatPumpSystem_hPSystemController_calcCOP_Pel),
         k.get(DP_515) * k.get(Pel)},
        {"calcCOP.QHeat: mass flow times 4180 times the condenser's temperature rise",
         k.get(heatPumpSystem_hPSystemController_calcCOP_QHeat),
         k.get(rad_port_a_m_flow) * 4180 *
             (k.get(DP_512) * k.get(heatPumpSystem_heatPump_senT_b1_T) +
              k.get(DP_513) * k.get(heatPumpSystem_heatPump_senT_a1_T))},
        {"calcCOP.movAve.u: QHeat over Pel", k.get(heatPumpSystem_hPSystemController_calcCOP_movAve_u),
         k.get(heatPumpSystem_hPSystemController_calcCOP_QHeat) /
             k.get(heatPumpSystem_hPSystemController_calcCOP_Pel)},
        // The radiator's states are the energies of its water, in J above 0 degC.
        {"rad.vol[1] temperature from the energy X[2]", k.get(rad_vol_1_dynBal_medium_T),
         -6.700601266912498e-06 * (-40764998.41123392 - k.get(X_2))},
        {"rad.vol[3] temperature from the energy X[4]", k.get(rad_vol_3_dynBal_medium_T),
         -6.700601266912498e-06 * (-40764998.41123392 - k.get(X_4))},
        {"rad.vol[5] temperature from the energy X[6]", k.get(rad_vol_5_dynBal_medium_T),
         -6.700601266912498e-06 * (-40764998.41123392 - k.get(X_6))},
    };
    for (const Relation &r : relations) {
        EXPECT_TRUE(std::isfinite(r.left)) << r.what;
        EXPECT_NEAR(r.left, r.right, 1e-9 * std::fmax(1.0, std::fabs(r.right))) << r.what;
    }
    // The heat flows that the documentation calls the radiator's heating are
    // negative while it heats: the room gains what they lose.
    EXPECT_GT(gains, 0.0);
    EXPECT_GT(k.get(heatPumpSystem_heatPump_senT_b1_T), k.get(heatPumpSystem_heatPump_senT_a1_T));
}

}  // namespace

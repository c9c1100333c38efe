// The heat-gain table timTab after a parameter change during a run has
// built its object again and the runtime has located it at the present time:
// the run's next event of the table follows the table as it is now.
#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"

// timTab keeps its next event twice, as the table's time
// (timTab.nextTimeEventScaled, W[84]) and as the model's (timTab.nextTimeEvent,
// W[83], the time-event relation's threshold; 1e60 when there is none), each
// with its pre value. The time scale is 1: the two are the same time. The
// model's other tables are not time tables.
void relocateHeatGainTable(ModelData *md, double *W, int32_t slot, double nextEvent) {
    if (slot != korbisan2::TABLE_ID_HEAT_GAIN) return;
    W[84] = nextEvent;
    W[83] = nextEvent < 1e60 ? nextEvent : 1e60;
    discretePre(md)[9] = W[84];
    discretePre(md)[8] = W[83];
}

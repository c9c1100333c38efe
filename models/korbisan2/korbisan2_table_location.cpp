// The heat-gain table timTab after a parameter change during a run has
// built its object again: the run's next event of the table follows the
// table as it is now.
#include <cmath>

#include "files/time_tables.h"
#include "korbisan2_function_frame.h"
#include "korbisan2_model.h"

namespace {

// The object of timTab in a block, through the handle W[82] that the
// initialisation stored; null when the handle names no slot of a table.
ExternalCombiTimeTable *heatGainTable(const ModelData *md, double handle) {
    const double id = std::floor(handle);
    if (!(id == handle && id >= 0 && id < static_cast<double>(korbisan2::TABLE_ID_COUNT))) return nullptr;
    const ExternalObjectSlot *slots = mdExternalObjects(const_cast<ModelData *>(md));
    return static_cast<ExternalCombiTimeTable *>(slots[static_cast<int>(id)].object);
}

}  // namespace

// timTab keeps its next event twice, as the table's time
// (timTab.nextTimeEventScaled, W[84]) and as the model's (timTab.nextTimeEvent,
// W[83], the time-event relation's threshold; 1e60 when there is none), each
// with its pre value. The time scale is 1: the two are the same time.
void relocateHeatGainTable(ModelData *md, const ModelData *former, double *W, double t) {
    ExternalCombiTimeTable *now = heatGainTable(md, W[82]);
    if (now == nullptr || timeTablesAlike(now, heatGainTable(former, W[82]))) return;
    const double next = timeTableLocateForRun(now, md->startTime, t);
    W[84] = next;
    W[83] = next < 1e60 ? next : 1e60;
    discretePre(md)[9] = W[84];
    discretePre(md)[8] = W[83];
}

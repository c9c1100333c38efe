// The first blocks of the initial equations: daily time event, time-table
// event and the calendar's initial values.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

void initialCalendarBlocks(ModelData *md, int32_t *level, const double *DP, double *W, double *Z,
                           const int32_t *IUSER);

// The blocks that follow: pre values, envelope scaling, the air volume's
// start state, the pump filter states and the hour of day.
void initialStartBlocks(ModelData *md, int32_t *level, const double *DP, double *W, double *X, double *Z,
                        const double *U, const int32_t *IUSER);

}  // namespace korbisan2

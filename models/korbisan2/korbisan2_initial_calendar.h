// The first blocks of the initial equations: daily time event, time-table
// event and the calendar's initial values.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

void initialCalendarBlocks(ModelData *md, int32_t *level, const double *DP, double *W, double *Z,
                           const int32_t *IUSER);

}  // namespace korbisan2

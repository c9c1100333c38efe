// The radiator sized at nominal conditions (the model's first algebraic
// loop), run inside the initialisation block of part 16.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

// Returns false when the part must be left at once (QiErr or terminateWord
// holds why).
bool solveRadiatorSizing(int32_t *demand, int32_t *level, ModelData *md, double *W, const double *DP, int32_t *IUSER,
                         int32_t *QiErr);

}  // namespace korbisan2

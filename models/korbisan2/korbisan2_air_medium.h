// The range checks of the room air's medium (pressure not negative,
// temperature inside the medium's range), on the pressure W[35] and
// temperature W[37]. The initial equations and the event level both check
// them, each in its own order around the equations that form the values.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"

namespace korbisan2 {

// Each check asserts through relations 60 (pressure) and 61/62 (temperature)
// and ends its statement.
void checkAirPressure(ModelData *md, double *Z, const int32_t *IUSER, const double *W);
void checkAirTemperature(ModelData *md, double *Z, const int32_t *IUSER, const double *W);

}  // namespace korbisan2

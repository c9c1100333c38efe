// Part 16 after the radiator sizing (initialisation passes only).
#pragma once

#include "korbisan2_model.h"

namespace korbisan2 {

void part16Tail(ModelData *md, const double *DP, double *W, double *Z, const int32_t *IUSER);

}  // namespace korbisan2

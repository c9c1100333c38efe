// A model's modelDeclare against the start values its model description
// states: both come from the variable table, and this check keeps the unit and
// the description from drifting apart.
#pragma once

#include <cstdint>
#include <string>

typedef void (*DeclareFunctionPointer)(double *X, double *DP, double *U, char **SP, int32_t *QiErr, int32_t flag,
                                       int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                                       void *information);

// Calls `declare` on arrays of the given lengths filled with NaN and adds a
// test failure for every variable of the description (state, parameter or
// input with a start value) whose slot holds another value, for every slot
// left unwritten, and when the description cannot be read or has no start
// values.
void expectDeclareMatchesDescription(const std::string &descriptionPath, DeclareFunctionPointer declare, int nX,
                                     int nDP, int nU);

// What the two halves of the level-3 block share: the new-year relation,
// read by the year-index clauses of part 19 and the year clause of part 20.
#pragma once

#include <cstdint>

#include "korbisan2_model.h"
#include "korbisan2_when.h"

namespace korbisan2 {

// "unixTimeStampLocal >= timeStampsNewYear[pre(yearIndex)+1]", the element
// read with a bounds check under its own statement text, which stays the
// thread's current statement until the caller closes it. A pre year index
// outside 0..21 ends the evaluation with the index error.
bool newYearRelation(ModelData *md, double *W, double *Z, const int32_t *IUSER);

// The new-year relation read again later in the same evaluation. Between
// events it holds the value decided at the last event and its first reading
// has written its crossing pair from the same operands, so the value is
// taken from the relation's memory; an event evaluation decides it at each
// reading.
inline bool newYearRelationAgain(ModelData *md, double *W, double *Z, const int32_t *IUSER) {
    if (md->eventEvaluation == 0) return mdRelMemory(md)[95] != 0;
    return newYearRelation(md, W, Z, IUSER);
}

}  // namespace korbisan2

// What the two halves of the level-3 block share: the new-year relation,
// read by the year-index clauses of part 19 and the year clause of part 20,
// and the arming of a when-clause at an initial call.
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

// At an initial call the clause's condition is evaluated once with
// initialCall 2 and both memories of pair j take its negation, so that a
// condition already true at the start does not fire; initialCall is 1 again
// afterwards.
template <typename Condition>
void armAtInitialCall(ModelData *md, int j, Condition condition) {
    if (initialCall(md) == 0) return;
    initialCall(md) = 2;
    armWhenCondition(md, j, condition());
    initialCall(md) = 1;
}

}  // namespace korbisan2

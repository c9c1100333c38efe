// When-clauses of the heat-pump model. A clause on the rising edge of a
// Boolean condition keeps "armed" (1 while the condition was false at the
// last accepted event) in its pair conditionPre[j] / conditionNow[j]: the
// model writes conditionNow and the runtime copies it into conditionPre when
// an event iteration ends. While jacobianMode is set every body runs on each
// evaluation, so that directional derivatives see the discrete updates.
#pragma once

#include "korbisan2_model.h"

namespace korbisan2 {

// A clause's state for one evaluation of its block: its body runs at most
// once per call.
struct WhenClause {
    bool done = false;
};

// Sets both memories of pair j to "not c" (a condition already true at
// initialisation does not fire).
inline void armWhenCondition(ModelData *md, int j, bool c) {
    conditionPre(md)[j] = c ? 0 : 1;
    conditionNow(md)[j] = c ? 0 : 1;
}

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

// The edge test of pair j after any initial-call arming: returns whether the
// body runs now. When it fires, iterateAgain is set and the pair disarmed;
// a false condition re-arms the pair.
inline bool whenFires(ModelData *md, int j, bool c, WhenClause &clause) {
    if (c || md->jacobianMode != 0) {
        if ((conditionPre(md)[j] != 0 && md->eventEvaluation != 0) || md->jacobianMode != 0) {
            iterateAgain(md) = 1;
            conditionNow(md)[j] = 0;
            if (!clause.done) {
                clause.done = true;
                return true;
            }
        }
    } else if (conditionPre(md)[j] == 0) {
        conditionNow(md)[j] = 1;
    }
    return false;
}

// A clause on a sample trigger (sample() already asked for the further pass
// and is 1 only in the first pass of its event): no condition memory, only
// the per-call done flag; jacobianMode runs the body as for the edge clauses.
inline bool sampleClauseFires(ModelData *md, bool trigger, WhenClause &clause) {
    if ((trigger || md->jacobianMode != 0) && !clause.done) {
        clause.done = true;
        return true;
    }
    return false;
}

}  // namespace korbisan2

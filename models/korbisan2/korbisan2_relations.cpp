// Relations of the heat-pump model: the event decision of a relation at
// event evaluations (korbisan2Relation itself, the scale, difference,
// crossing pair and value, is inline in korbisan2_model.h).
#include "korbisan2_model.h"
#include "solvers/relations.h"

namespace {

// (side, sense) of each operator; the relation services store the truth value
// of the relation itself, whatever the sense, so the value read back is
// relationMemory[k] for all four.
struct SideSense {
    int side, sense;
};
SideSense sideSense(RelationOperator op) {
    switch (op) {
    case RelationOperator::GreaterOrEqual: return {1, 1};
    case RelationOperator::Less: return {1, 0};
    case RelationOperator::LessOrEqual: return {0, 1};
    case RelationOperator::Greater: return {0, 0};
    }
    return {0, 0};
}

}  // namespace

void korbisan2RelationEvent(ModelData *md, const int32_t *IUSER, int k, RelationOperator op, const char *relationText,
                            const char *differenceText, RelationChange change) {
    const SideSense s = sideSense(op);
    if (change == RelationChange::Discrete)
        relationEvent(md, relationText, differenceText, k, IUSER[IUSER_LOG_FLAGS], s.side, s.sense);
    else
        relationEventNoChange(md, relationText, differenceText, k, IUSER[IUSER_LOG_FLAGS], s.side, s.sense);
}

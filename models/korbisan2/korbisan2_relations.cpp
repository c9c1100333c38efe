// Relations of the heat-pump model, written once: scale and difference,
// the event decision at event evaluations, the crossing pair and the value.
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

bool korbisan2Relation(ModelData *md, double *Z, const int32_t *IUSER, int k, double a, double b, RelationOperator op,
                       const char *relationText, const char *differenceText, RelationChange change) {
    mdRelScale(md)[k] = a > 1 ? a : (-a > 1 ? -a : 1);
    mdRelDifference(md)[k] = a - b;
    if (md->eventEvaluation != 0) {
        const SideSense s = sideSense(op);
        if (change == RelationChange::Discrete)
            relationEvent(md, relationText, differenceText, k, IUSER[IUSER_LOG_FLAGS], s.side, s.sense);
        else
            relationEventNoChange(md, relationText, differenceText, k, IUSER[IUSER_LOG_FLAGS], s.side, s.sense);
    }
    Z[2 * k - 2] = mdRelDifference(md)[k] - mdRelEpsilon(md)[k];
    Z[2 * k - 1] = Z[2 * k - 2];
    mdRelActive(md)[k] = 1;
    return mdRelMemory(md)[k] != 0;
}

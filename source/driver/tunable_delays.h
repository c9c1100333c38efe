// The parameters that bear on delay lines (the model's tables of them). The
// lines whose delay time a tunable parameter sets keep history for a
// lengthening during the run, and a value that would read further back than
// a line holds is refused at the set rather than failing the run at its next
// evaluation. A parameter that scales what a line records is refused at the
// set beyond the largest value a line may hold in a state image.
#pragma once

struct DecodedReference;
struct FmuInstance;
struct ModelData;

// Gives the block's delay lines storage where they have none, each line of
// a tunable delay marked to keep history for a lengthening (before any line
// starts, so that each keeps its start value). 0, or 1 when memory runs out
// (said).
int allocateDelayLines(ModelData *md);

// Whether `value`, set through `setter` for the decoded variable, is a delay
// time longer than its line can give from the start of the host's present
// step on (where a Model Exchange host may still evaluate): then the host is
// told so and the caller refuses the call.
bool delayLengtheningRefused(FmuInstance *instance, const char *setter, const DecodedReference &reference,
                             double value);

// Whether `value`, set through `setter` for the decoded variable, is one of
// a parameter that scales what a delay line records and lies beyond
// kLargestDelayValue: then the host is told so and the caller refuses the
// call (in any phase: the initialisation records it too).
bool delayedValueRefused(FmuInstance *instance, const char *setter, const DecodedReference &reference,
                         double value);

// Saved FMU states shared by the in-memory copies (fmi_state_records.cpp,
// fmi_save_restore.cpp) and the serialised images (fmi_state_images.cpp).
#pragma once

#include <cfloat>
#include <cstddef>
#include <string>

#include "driver/call_status.h"
#include "driver/fmu_instance.h"
#include "fmi/saved_state.h"
#include "solvers/delay_buffers.h"

// A saved state with the instance's counts and arrays, owned by the
// instance: the storage of the state the host freed last, or a zero-filled
// new one; null when memory runs out. Its user writes every value.
SavedState *newStateCopy(FmuInstance *instance);
// Releases a saved state's storage (never the instance's).
void releaseStateCopy(FmuInstance *instance, SavedState *state);
// True (after the error "<name>: FMUstate is not a state of this instance")
// when `state` is not one of the saved states this instance handed out and
// has not freed; the pointer itself is never read.
bool unknownState(FmuInstance *instance, const void *state, const char *name);
// Records a saved state as handed to the host.
void holdState(FmuInstance *instance, SavedState *state);
// Releases every saved state the host left (fmi2FreeInstance).
void releaseHeldStates(FmuInstance *instance);

// ---- ModelData blocks travelling between records ------------------------------
// Copies the values of `from` over `to`, which keeps everything that points
// somewhere: its settings arrays, its delay buffers (their records go with
// their points: delayCopy, or an image's), its external objects, its
// Jacobian arrays and profiling names, and its resources folder.
void copyModelDataValues(ModelData *to, const ModelData *from);
// Clears every pointer of a block copy, so that the copy holds values only.
void clearModelDataPointers(ModelData *block);
// "" when `block` (of `size` bytes) has this unit's size and layout (the
// offsets of its areas), else a text naming which differs.
std::string modelDataLayoutFault(const ModelData *block, size_t size);
// "" when `block` (of `size` bytes) has this unit's layout, every index it
// holds lies inside its area and every word it counts with in its range;
// else a text naming what is wrong.
std::string modelDataImageFault(const ModelData *block, size_t size);
// ---- values an image may hold (saved_values.cpp) ------------------------------
// A point of a delay line that an image may hold has a finite time and a
// value no larger than kLargestDelayValue (delay_buffers.h); what is said of
// one that does not.
constexpr double kLargestDelayTime = DBL_MAX;
extern const char *const kDelayTimeFault;
extern const char *const kDelayValueFault;
// Whether no magnitude among the n numbers at x lies beyond `largest` (NaN
// lies beyond every number): decided on their bits, the bits of |x| as an
// integer being ordered as the magnitudes are, the infinities above every
// finite number and the NaNs above them, without a branch or a
// floating-point comparison, so that the compiler vectorises it (an image
// holds megabytes of delay lines; read one by one they cost as much as
// writing the image).
bool noMagnitudeBeyond(const double *x, size_t n, double largest);
// "" when the run's sample start times lie within the times a run counts
// from (kLargestTime either way), else which does not.
std::string sampleStartFault(const RunRecord *run);
// "" when the instance's fields keep the rules an image's fields are
// checked by (fmu_state_fields.h) and its sample starts lie within the
// times a run counts from; else the first that does not: a save refuses
// such a state.
std::string savedFieldsFault(const FmuInstance *instance);

// The refusals the state functions share. Saving and restoring states cannot
// be combined with internal result generation: true after the warning.
bool refusedForResults(FmuInstance *instance, const char *name);
// "<name>: <what> == NULL" at fmi2Error; answers CALL_ERROR.
CallStatus nullArgument(FmuInstance *instance, const char *name, const char *what);

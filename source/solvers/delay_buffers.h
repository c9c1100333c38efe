// Delay buffers: one line of (time, value) points per delay site, from which
// the value at time - delayTime is interpolated. Delay sites are numbered
// from 0. A line holds every point its reads can reach (the longest delay
// its site declares or has read with, back from the earliest time the run
// may still evaluate at), in blocks that grow with it up to
// DelayLineMostPoints; delayForgetBefore drops what no read reaches any more.
//
// Status: a call of the runtime's own that can fail answers a bool, true
// where it did what it says, false where memory ran out (so do those of
// delay_line.h and delay_compaction.h); delayStorageFor, which answers
// storage, says it in its `failed` flag. A call that cannot fail answers
// nothing or its result. The calls the model code makes (delayInit and
// the ones after it) keep the answers that code expects: delayInit's 1
// marks the line started, delayDiscreteLocate's 0 says the time lies at or
// after the newest change; what they cannot do they raise as the model's
// errors.
#pragma once

#include <cstdint>

#include "modeldata/model_data.h"   // DelayBuffer, an area of the block


// The most points a line holds. A line at it that needs room compacts its
// older points within the run's tolerance; where that frees too little it
// thins them (keeping its start point and whole jumps) and tells the hook
// below.
extern const int32_t DelayLineMostPoints;
// The largest magnitude of a value a line may hold in a state image: the
// modelling language's own "infinity", 1e60 (a value beyond it is none that
// a run computes).
constexpr double kLargestDelayValue = 1e60;
// Told by a line at its most points each time it has to let points go
// beyond what the tolerance allows: the line, how far back its reads reach
// (s), the delay's text where a read gave it (else null), and by how much
// the points would have to lie farther apart to fit (a host step that many
// times longer keeps the line exact). The driver registers one when the
// library loads, to tell the host once per line and instance.
using DelayLineFullHook = void (*)(int line, double reach, const char *site, double spacingFactor);
void setDelayLineFullHook(DelayLineFullHook hook);
// Answers the relative tolerance of the run that evaluates on this thread,
// within which a full line may compact its points; registered by the driver
// (without one, 1e-5).
using DelayToleranceHook = double (*)();
void setDelayToleranceHook(DelayToleranceHook hook);

// Gives each buffer a line holding one point (0, 0); false after a failure
// that the reporter did not end.
bool delayAllocate(DelayBuffer *buffers, int n);
// Makes each destination hold what its source holds, sharing the source's
// blocks (a block is copied before either writes to it); false when a
// destination's line object could not be made.
bool delayCopy(DelayBuffer *destination, const DelayBuffer *source, int n);
// Whether `to` can take what `from` holds without allocating (it has a line
// object, or `from` has none).
bool delayLineFits(const DelayBuffer &to, const DelayBuffer &from);
// delayCopy into buffers that each fit their source: allocates nothing and
// cannot fail.
void delayCopyInto(DelayBuffer *destination, const DelayBuffer *source, int n);
// The points a buffer holds (0 without storage), and the points oldest first
// into `times` and `values` (as many each).
int delayPointCount(const DelayBuffer &b);
// Where among its points, counted from the oldest, a buffer with storage
// has its look-up cursor.
int delayCursorAt(const DelayBuffer &b);
void delayReadPoints(const DelayBuffer &b, double *times, double *values);
// Storage made beforehand for a line that takes `points` points from an
// image (delayPutPoints): null where the buffer can take them as it is;
// else `*spare`, where one is given that can take them without allocating
// (taken: `*spare` becomes null), else a new line; `failed` set when memory
// runs out.
DelayLine *delayStorageFor(const DelayBuffer &b, int points, bool &failed, DelayLine **spare = nullptr);
// Puts storage made by delayStorageFor in place; answers the buffer's own
// (null where it had none), which the caller frees or keeps as a spare.
[[nodiscard]] DelayLine *delayTakeStorage(DelayBuffer &b, DelayLine *storage);
void delayFreeStorage(DelayLine *storage);
// How far a full line's merging got: the points before `compactedEnd`
// (counted from the oldest) are merged (or thinned) already, and
// `compacting` says a merge of the whole line is under way, `thinning` a
// thinning. An image carries it, so that a restored line merges on as the
// saved one does: merged points merged again would add their errors to the
// ones they carry.
struct DelayMerge {
    int32_t compactedEnd;
    bool compacting;
    bool thinning;
};
DelayMerge delayMergeOf(const DelayBuffer &b);
// Fills a buffer that can take `n` >= 1 points (delayStorageFor) with them,
// oldest first, the look-up cursor at point `cursor` (0..n-1) and its merge
// where `merge` says (compactedEnd 0..n); its other words are the caller's.
void delayPutPoints(DelayBuffer &b, const double *times, const double *values, int n, int cursor,
                    DelayMerge merge);
// Marks line k as one whose delay time a host may lengthen mid-run: it
// keeps history reaching twice as far back as its reads have so far (and
// its start value), so that a lengthening within that acts at once.
void delayKeepForLengthening(DelayBuffer *buffers, int k);
// The longest delay line k can give to every read at `earliest` or later
// from what it holds: HUGE_VAL while it still holds its start point (a read
// before it gives the start value), else the longest d for which a read at
// `earliest` lands at or after its oldest point, as the read computes it.
double delayLongestAvailable(const DelayBuffer *buffers, int k, double earliest);
// The run will evaluate at `time` or later only (an event instant, a
// communication point, the start of a host's integrator step): each line
// drops the points that no read from then on reaches. Answers the earliest
// time before which a later call drops nothing (HUGE_VAL where no line has
// started; -HUGE_VAL for a time that is not finite): the lines started by
// the model's initialisation, as these units start all of theirs, are in
// view from the first call on.
double delayForgetBefore(DelayBuffer *buffers, int n, double time);
void delayFree(DelayBuffer *buffers, int n);

// Marks an event instant: the value each continuous delay line has recorded
// at `time` (interpolated where the integrator stepped past it) becomes a
// point that later evaluations at that instant do not overwrite, followed by
// a second point at the same time that they do. A signal that jumps at the
// instant is then delayed as a jump, not as a ramp from the last evaluation
// before it. Points after `time` stay (they are dropped as usual when an
// evaluation goes back to the instant). Lines that recorded nothing at or
// after `time` are left alone.
void delayKeepInstant(DelayBuffer *buffers, int n, double time);
// The next time, after `time`, at which a continuous delay line's output
// takes a jump it has kept (an event instant whose two points differ, see
// delayKeepInstant), delayed by the delay the line last read with: the last
// time at which the line still reads the value before the jump, so that an
// integrator stopped there meets the jump only after it starts again.
// HUGE_VAL when no line has such a jump ahead.
double delayNextJump(const DelayBuffer *buffers, int n, double time);
// delayNextJump for an integrator that looks one step ahead: the next such
// time after `time` among the jumps a read at `horizon` or before can meet
// (one may lie a little beyond it), of jumps beyond `relative` of the larger
// of their two values (at least what delayNextJump announces); HUGE_VAL when
// there is none. It looks only at the points those reads land on, so that it
// costs a few points a step however long the lines are.
double delayNextJumpBy(const DelayBuffer *buffers, int n, double time, double horizon, double relative);
// True when a line has started and none has recorded anything at or after
// `time` (lines that only record during initialisation are among them).
bool delayNoneReached(const DelayBuffer *buffers, int n, double time);

int delayInit(DelayBuffer *buffers, int k, double delayTime, int unusedBufferSize, double time, double value);
double delayValue(DelayBuffer *buffers, int k, double delayTime, double delayMax, double time, double value,
                  const char *siteText);
double delayStore(DelayBuffer *buffers, int k, double time, double value);
double delayInterpolate(DelayBuffer *buffers, int k, double delayTime, double time);

double delayDiscrete(DelayBuffer *buffers, double value, double delayTime, int32_t *initialised, int k,
                     int unusedBufferSize, double time, int event, double *difference, double *unused1,
                     double *unused2, double *unused3, double *crossingPair, int32_t *changed);
void delayDiscreteStore(DelayBuffer *buffers, int k, double value, double time);
int delayDiscreteLocate(DelayBuffer *buffers, int k, double time, double *nextTime);

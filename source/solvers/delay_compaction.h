// Room in a delay line at its most points. Both passes work on the older
// points (the newest ones a repeated step may still replace stay as they
// are), keep the line's first point (its start value, or the oldest point
// a read may reach), go a slice at a time from the oldest points on, and
// let points go a block's worth at a time, so that a slice's cost does not
// grow with what the pass did before it. Only the delay functions use this
// header.
#pragma once

#include <cstdint>

#include "modeldata/model_data.h"   // DelayBuffer

// Drops the older points that the line through the points kept around them
// passes within `band(v) = relTol * max(|v|, 1)` of (a swinging door, as
// process historians compress): every read then stays within that band of
// what the full line gives. Points compacted once are not looked at again;
// one call looks at up to `slice` of the oldest points not yet compacted.
// A stretch of `slice` points that lets fewer than a block's worth go (an
// input no straight line follows) stays whole, unless it ends the older
// points. False when memory for a shared block ran out (see the
// conventions in delay_buffers.h).
bool compactOlderPoints(DelayBuffer &b, double relTol, int32_t slice);
// Whether the line holds older points the pass under way (a compaction, or
// a thinning) has not looked at.
bool olderPointsUncompacted(const DelayBuffer &b);
// Lets one in four of the older points go, a kept event instant (two
// points at one time) together, so that a jump that stays is still a jump;
// up to `slice` of them a call, from where the last call ended (the line's
// compactedEnd, 0 to start). Approximate: the caller says so. False as
// above.
bool thinOlderPoints(DelayBuffer &b, int32_t slice);

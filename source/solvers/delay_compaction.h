// Room in a delay line at its most points. Both passes work on the older
// points (the newest ones a repeated step may still replace stay as they
// are), keep the line's first point (its start value, or the oldest point
// a read may reach) and move the points they keep towards the newer end, so
// that the blocks at the older end go back. Only the delay functions use
// this header.
#pragma once

#include <cstdint>

#include "modeldata/model_data.h"   // DelayBuffer

// Drops the older points that the line through the points kept around them
// passes within `band(v) = relTol * max(|v|, 1)` of (a swinging door, as
// process historians compress): every read then stays within that band of
// what the full line gives. Points compacted once are not looked at again;
// one call looks at up to `slice` of the oldest points not yet compacted.
// The points freed, or -1 when memory for a shared block ran out.
int32_t compactOlderPoints(DelayBuffer &b, double relTol, int32_t slice);
// Whether the line holds older points no compaction has looked at.
bool olderPointsUncompacted(const DelayBuffer &b);
// Lets one in four of the older points go, a kept event instant (two
// points at one time) together, so that a jump that stays is still a jump.
// Approximate: the caller says so. The points freed, or -1 as above.
int32_t thinOlderPoints(DelayBuffer &b);

// A delay line's points as the tests read and set them: through the delay
// functions, since a line's points lie in blocks that saved states share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "solvers/delay_buffers.h"

inline std::vector<double> delayTimesOf(const DelayBuffer &b) {
    std::vector<double> times(delayPointCount(b)), values(times.size());
    delayReadPoints(b, times.data(), values.data());
    return times;
}

inline std::vector<double> delayValuesOf(const DelayBuffer &b) {
    std::vector<double> times(delayPointCount(b)), values(times.size());
    delayReadPoints(b, times.data(), values.data());
    return values;
}

// Makes the line hold exactly these points (in storage of its own, as an
// image restores them), its cursor at `cursor` (the newest where negative),
// merged as `merge` says (as a line that never merged by default).
inline void setDelayPoints(DelayBuffer &b, const std::vector<double> &times, const std::vector<double> &values,
                           int cursor = -1, DelayMerge merge = DelayMerge{0, false, false}) {
    bool failed = false;
    const int n = static_cast<int>(times.size());
    if (DelayLine *storage = delayStorageFor(b, n, failed)) delayFreeStorage(delayTakeStorage(b, storage));
    ASSERT_FALSE(failed);
    delayPutPoints(b, times.data(), values.data(), n, cursor >= 0 ? cursor : n - 1, merge);
}

// Changes point i of the line (its other points, its cursor and its merge as
// they were).
inline void setDelayPoint(DelayBuffer &b, int i, double t, double v) {
    std::vector<double> times = delayTimesOf(b), values = delayValuesOf(b);
    times.at(i) = t;
    values.at(i) = v;
    setDelayPoints(b, times, values, delayCursorAt(b), delayMergeOf(b));
}

inline void setNewestDelayValue(DelayBuffer &b, double v) {
    const int newest = delayPointCount(b) - 1;
    setDelayPoint(b, newest, delayTimesOf(b).at(newest), v);
}

// Korbisan2's heat-gain table timTab as its parameters define it: rows
// (time, heat gain) (-21600 s, 0 W), (28800 s, 4000 W), (64800 s, 0 W),
// constant between rows, repeated with the period from the first row to the
// last, shifted by its start time and 0 W before it. Its output is W[65].
// Tests compare the unit's output with it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

struct HeatGainTable {
    std::array<double, 3> time{-21600, 28800, 64800};
    std::array<double, 3> gain{0, 4000, 0};
    double startTime = 0;

    double period() const { return time[2] - time[0]; }
    // The heat gain from t on (the value right after an event at t).
    double at(double t) const {
        if (t < startTime) return 0;
        double te = t - startTime;
        te -= std::floor((te - time[0]) / period()) * period();
        return te >= time[1] ? gain[1] : gain[0];
    }
    // The first time after `from` at which the output may step.
    double nextEvent(double from) const {
        if (startTime > from) return startTime;
        double next = INFINITY;
        for (double row : time) {
            const double first = row + startTime;
            const double k = std::floor((from - first) / period()) + 1;
            next = std::min(next, first + k * period());
        }
        return next;
    }
    // The times in (from, to] where the heat gain may step: the start time
    // and every row's time, period by period.
    std::vector<double> events(double from, double to) const {
        std::vector<double> found;
        if (startTime > from && startTime <= to) found.push_back(startTime);
        for (double row : time) {
            const double first = row + startTime;
            for (double k = std::floor((std::max(from, startTime) - first) / period()); first + k * period() <= to; ++k)
                if (first + k * period() > from && first + k * period() >= startTime)
                    found.push_back(first + k * period());
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }
};


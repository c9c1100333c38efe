// Values and time events of a time table.
#pragma once

#include <cstdint>

#include "files/table_objects.h"

extern "C" {
// The next time event after t; DBL_MAX when there is none.
double timeTableNextEvent(ExternalCombiTimeTable *object, double t);
// Output icol (1-based position in the object's columns) at time t; at an
// event instant the left limit before the event update, the right one after.
double timeTableValue(ExternalCombiTimeTable *object, int32_t icol, double t, double nextTimeEvent,
                      double preNextTimeEvent);
}

// Whether two objects describe the same table: the same rows and columns,
// interpolation, extrapolation, time events, start and shift.
bool timeTablesAlike(const ExternalCombiTimeTable *a, const ExternalCombiTimeTable *b);
// Locates the object where a run that started at `start` holds it at time
// t: located at the start and asked at each of its events in turn, up to the
// first answer after t, which it returns (with periodic repetition from a
// period before t at the latest: a period holds every event). An event that
// lies just after t is the next one, as in the run, where a location at t
// alone may take it as passed.
double timeTableLocateForRun(ExternalCombiTimeTable *object, double start, double t);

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

// Standard input, output and error that were closed when vexsim started.
// Whatever vexsim opens next would take their numbers: its own pipes, the
// result file, the unit's files. Writes meant for standard error (the unit's
// log) would then land in the result file, and rows for standard output in a
// pipe nobody reads.
#pragma once

namespace vexsim {

struct ClosedStandardStreams {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// they stay taken; tells which were closed. Must run before anything else
// opens a descriptor (threads included).
ClosedStandardStreams reserveStandardStreams();

}  // namespace vexsim

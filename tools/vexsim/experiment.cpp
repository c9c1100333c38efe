#include <cmath>

#include "simulation.h"

namespace vexsim {

double Experiment::gridTime(long long k) const {
  double t = startTime + static_cast<double>(k) * outputInterval;
  // A grid point closer to the stop time than a tiny fraction of the interval
  // is the stop time itself (avoids a sliver step from rounding).
  if (t >= stopTime - 1e-9 * outputInterval) return stopTime;
  return t;
}

}  // namespace vexsim

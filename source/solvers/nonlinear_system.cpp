// Work arrays of a non-linear system. The solve loop itself is inline in the
// header, where the model's residual function is known.
#include "solvers/nonlinear_system.h"

#include <cstring>

void nonlinearWorkspaceClear(double *work, int32_t *intWork, int n) {
    if (n < 0) return;
    if (intWork) std::memset(intWork, 0, static_cast<size_t>(nonlinearIntWorkLength(n)) * sizeof(int32_t));
    if (work) std::memset(work, 0, static_cast<size_t>(nonlinearWorkLength(n)) * sizeof(double));
}

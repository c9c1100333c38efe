// The model's loop around VexNL, written once for every system of every model.
#include "solvers/nonlinear_system.h"

#include <cstring>

#include "support/messages.h"

void nonlinearWorkspaceClear(const NonlinearWorkspaceView &workspace) {
    if (workspace.intWork && workspace.intWorkLength > 0)
        std::memset(workspace.intWork, 0, static_cast<size_t>(workspace.intWorkLength) * sizeof(int32_t));
    if (workspace.work && workspace.workLength > 0)
        std::memset(workspace.work, 0, static_cast<size_t>(workspace.workLength) * sizeof(double));
}

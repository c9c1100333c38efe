// Ctrl-C and SIGTERM end a run between steps, so that the instance is freed
// and the unpacked FMU folder is removed.
#pragma once

namespace vexsim {

void installInterruptHandlers();
// Throws std::runtime_error when an interrupt arrived.
void checkInterrupt();

}  // namespace vexsim

// Not in place yet: the initial pump flows.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool initialPumpBlocks(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

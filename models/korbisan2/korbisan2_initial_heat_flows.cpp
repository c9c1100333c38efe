// Not in place yet: the initial heat flows.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool initialHeatFlowBlocks(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

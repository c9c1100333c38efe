// Not in place yet: the controller's initial values.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool initialControllerBlock(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

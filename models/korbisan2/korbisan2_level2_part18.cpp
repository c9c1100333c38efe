// Not in place yet: the first half of the level-2 block.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool level2Part18(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

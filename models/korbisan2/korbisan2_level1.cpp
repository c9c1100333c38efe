// Not in place yet: the level-1 block.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool level1Block(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

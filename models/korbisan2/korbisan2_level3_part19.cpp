// Not in place yet: the first half of the level-3 block.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool level3Part19(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

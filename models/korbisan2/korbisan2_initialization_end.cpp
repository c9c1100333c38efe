// Not in place yet: the closing initialisation blocks.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool initializationEndBlocks(DSBLOCK_PARAMS) { return true; }

}  // namespace korbisan2

// Not in place yet: the controller's initial values. The block opens with its
// start-value guard so that the blocks continuing it see it open or closed.
#include "korbisan2_blocks.h"

namespace korbisan2 {

bool initialControllerBlock(DSBLOCK_PARAMS) {
    openInitialisationBlock(md, startValueGuard(md, IUSER), level);
    return true;
}

}  // namespace korbisan2

// Not in place yet: the pump flows in closed form.
#include "korbisan2_blocks.h"

namespace korbisan2 {

int32_t modelScalarSystem1(DSBLOCK_PARAMS) { return 0; }
int32_t modelScalarSystem2(DSBLOCK_PARAMS) { return 0; }

}  // namespace korbisan2

// What the small FMI 2.0 units the host tests pack (HostFixture,
// BouncingBall) share: how they export their functions. The functions
// neither unit supports, and those both answer alike, are in
// test_unit_common.cpp, linked into each.
#pragma once

#include "fmi2/fmi2_types.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// Inputs that no straight line through neighbouring points follows, for
// tests of what a delay line merges.
#pragma once

#include <cstdint>

// A value from 0 to 999 of its own for each i (a hash of it).
inline double roughValue(uint64_t i) {
    uint64_t x = (i + 1) * 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return static_cast<double>((x ^ (x >> 31)) % 1000);
}

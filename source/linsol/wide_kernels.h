// Marks a loop kernel that the compiler builds twice, for x86-64 processors
// with AVX2 and for any other, the dynamic loader choosing once by the
// processor it runs on: CVODE's vectors and matrices are short (30 states),
// and four doubles an instruction take half the instructions of SSE2's two.
// Both builds do the same operations in the same order, element by element
// (no contraction into fused multiply-adds: the build turns it off), so the
// results are the same to the bit on every processor.
#pragma once

#if defined(__x86_64__) && !defined(VEX_ONE_KERNEL_BUILD)
#define VEX_WIDE_KERNEL [[gnu::target_clones("avx2", "default")]]
#else
#define VEX_WIDE_KERNEL
#endif

// A host that opens and closes the units again and again (parameter studies,
// editors) keeps a heap of constant size: whatever a unit allocates when it is
// loaded, the C++ run-time's emergency exception pool included, is given back
// when it is unloaded. The heap in use is read from the C library's
// allocator statistics, before and after the cycles: no timing, no sampling.
#include <dlfcn.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Opens and closes each library once; false with the loader's message when
// one does not open.
bool loadAndUnload(const std::vector<std::string> &libraries, std::string &error) {
    for (const std::string &library : libraries) {
        void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *message = dlerror();
            error = message ? message : library;
            return false;
        }
        if (dlclose(handle) != 0) {
            error = "dlclose " + library;
            return false;
        }
    }
    return true;
}

TEST(UnitReload, HundredLoadsAndUnloadsOfBothUnitsLeaveTheHeapAsItWas) {
    const std::vector<std::string> units = {VEX_VANTREL_LIBRARY, VEX_KORBISAN2_LIBRARY};
    std::string error;
    // The first cycles set up what the loader keeps for good (with glibc 2.36
    // it grows by under 1 KiB a cycle for the first seven, then not at all).
    for (int cycle = 0; cycle < 10; ++cycle) ASSERT_TRUE(loadAndUnload(units, error)) << error;
    const std::size_t before = heapInUse();
    for (int cycle = 0; cycle < 100; ++cycle) ASSERT_TRUE(loadAndUnload(units, error)) << error;
    const std::size_t after = heapInUse();
    // A page for the loader's own bookkeeping; a unit that kept anything per
    // load (41 bytes or more) would exceed it.
    EXPECT_LE(after, before + 4096) << "100 cycles of both units grew the heap by " << after - before
                                    << " bytes";
}

}  // namespace

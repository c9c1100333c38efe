// Each unit's shared library asks the loader for glibc only, of version 2.34
// at most, and offers exactly the 44 fmi2* functions: a machine with nothing
// but glibc 2.34 or later opens it, and nothing linked into it shows to a
// host or can be replaced by a host's copy. Its thread-local block stays
// small enough for the fast access of dlopen'd libraries.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>

#include "elf_dynamic.h"

namespace {

const std::set<std::string> &glibcLibraries() {
    static const std::set<std::string> names = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"};
    return names;
}

const std::set<std::string> &fmiFunctions() {
    static const std::set<std::string> names = {
#define FMI_FUNCTION(name) #name,
#include "fmi2_function_list.inc"
#undef FMI_FUNCTION
    };
    return names;
}

class UnitDynamicSection : public testing::TestWithParam<const char *> {};

TEST_P(UnitDynamicSection, NeedsOnlyGlibcAndExportsOnlyTheFmiFunctions) {
    ElfDynamic dynamic;
    std::string error;
    ASSERT_TRUE(readElfDynamic(GetParam(), dynamic, error)) << error;
    for (const std::string &library : dynamic.needed)
        EXPECT_TRUE(glibcLibraries().count(library)) << GetParam() << " needs " << library;
    EXPECT_TRUE(dynamic.needed.count("libc.so.6")) << "the reader found no needed library at all";
    EXPECT_TRUE(dynamic.runpath.empty()) << GetParam() << " carries a run path";
    for (const std::string &symbol : dynamic.exported)
        EXPECT_TRUE(fmiFunctions().count(symbol)) << GetParam() << " exports " << symbol;
    for (const std::string &function : fmiFunctions())
        EXPECT_TRUE(dynamic.exported.count(function)) << GetParam() << " does not export " << function;
}

// The newest C library the units open on: the highest GLIBC_ version that
// any of their symbols asks for.
constexpr std::pair<int, int> newestGlibcNeeded = {2, 34};

// Undefined and asked of no version: only the toolchain's weak hooks, which
// every gcc-built library carries (transactional memory, profiling).
bool toolchainWeakHook(const std::string &name, const UndefinedSymbol &symbol) {
    if (!symbol.weak) return false;
    return name.rfind("_ITM_", 0) == 0 || name.rfind("_ZGTt", 0) == 0 || name == "__gmon_start__";
}

TEST_P(UnitDynamicSection, BindsNothingOfItsOwnOutsideAndNeedsGlibc234AtMost) {
    ElfDynamic dynamic;
    std::string error;
    ASSERT_TRUE(readElfDynamic(GetParam(), dynamic, error)) << error;
    for (const std::string &version : dynamic.versionsNeeded) {
        EXPECT_NE(glibcVersion(version), std::make_pair(0, 0)) << GetParam() << " needs version " << version;
        EXPECT_LE(glibcVersion(version), newestGlibcNeeded) << GetParam() << " needs " << version;
    }
    EXPECT_TRUE(dynamic.versionsNeeded.count("GLIBC_2.2.5")) << "the reader found no version need at all";
    for (const auto &[name, symbol] : dynamic.undefined) {
        if (!symbol.version.empty())
            EXPECT_NE(glibcVersion(symbol.version), std::make_pair(0, 0))
                << GetParam() << " takes " << name << "@" << symbol.version;
        else
            EXPECT_TRUE(toolchainWeakHook(name, symbol)) << GetParam() << " leaves " << name << " to its host";
    }
}

// A library that dlopen loads has its thread-local block placed in the
// small reserve glibc keeps in every thread for such libraries only while
// the block is small; beyond it, every thread-local access of the unit takes
// the slow path through the loader, which showed in the time of each model
// evaluation. The units keep theirs well under the reserve.
constexpr uint64_t threadLocalBytesAtMost = 512;

TEST_P(UnitDynamicSection, KeepsItsThreadLocalBlockSmall) {
    ElfDynamic dynamic;
    std::string error;
    ASSERT_TRUE(readElfDynamic(GetParam(), dynamic, error)) << error;
    // Every unit has some (the instance in evaluation on each thread): none
    // at all means the reader missed the block.
    EXPECT_GT(dynamic.threadLocalBytes, 0u) << GetParam();
    EXPECT_LE(dynamic.threadLocalBytes, threadLocalBytesAtMost) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Units, UnitDynamicSection, testing::Values(VEX_UNIT_LIBRARIES),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             name = name.substr(name.rfind('/') + 1);
                             return name.substr(0, name.find('.'));
                         });

// The reader itself: on the system's shared CVODE (needs more than glibc,
// exports CVODE's functions), on an executable and on a file that is no ELF.
TEST(ElfDynamicReader, SeesWhatASystemLibraryNeedsAndExports) {
    ElfDynamic dynamic;
    std::string error;
    ASSERT_TRUE(readElfDynamic(VEX_SYSTEM_CVODE, dynamic, error)) << error;
    EXPECT_TRUE(dynamic.needed.count("libc.so.6"));
    EXPECT_TRUE(dynamic.exported.count("CVode"));
    EXPECT_FALSE(dynamic.exported.count("fmi2DoStep"));
    ASSERT_TRUE(dynamic.undefined.count("malloc"));
    EXPECT_EQ(dynamic.undefined["malloc"].version, "GLIBC_2.2.5");
    EXPECT_FALSE(dynamic.undefined["malloc"].weak);
    EXPECT_TRUE(dynamic.versionsNeeded.count("GLIBC_2.2.5"));
}

TEST(ElfDynamicReader, OrdersGlibcVersions) {
    EXPECT_LT(glibcVersion("GLIBC_2.4"), glibcVersion("GLIBC_2.34"));
    EXPECT_EQ(glibcVersion("GLIBC_2.2.5"), std::make_pair(2, 2));
    EXPECT_EQ(glibcVersion("GCC_3.0"), std::make_pair(0, 0));
    EXPECT_EQ(glibcVersion("GLIBC_PRIVATE"), std::make_pair(0, 0));
}

TEST(ElfDynamicReader, RefusesWhatIsNoSharedLibrary) {
    ElfDynamic dynamic;
    std::string error;
    EXPECT_FALSE(readElfDynamic(VEX_PORTABILITY_SOURCE_DIR "/elf_dynamic.h", dynamic, error));
    EXPECT_NE(error.find("not a 64-bit little-endian ELF file"), std::string::npos) << error;
    EXPECT_FALSE(readElfDynamic(VEX_PORTABILITY_SOURCE_DIR "/no such file", dynamic, error));
}

}  // namespace

// Each unit's shared library asks the loader for glibc only and offers
// exactly the 44 fmi2* functions: a machine with nothing but glibc opens it,
// and nothing linked into it shows to a host or can be replaced by a host's
// copy.
#include <gtest/gtest.h>

#include <set>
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
}

TEST(ElfDynamicReader, RefusesWhatIsNoSharedLibrary) {
    ElfDynamic dynamic;
    std::string error;
    EXPECT_FALSE(readElfDynamic(VEX_PORTABILITY_SOURCE_DIR "/elf_dynamic.h", dynamic, error));
    EXPECT_NE(error.find("not a 64-bit little-endian ELF file"), std::string::npos) << error;
    EXPECT_FALSE(readElfDynamic(VEX_PORTABILITY_SOURCE_DIR "/no such file", dynamic, error));
}

}  // namespace

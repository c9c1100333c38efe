// "C"-locale number I/O under a process locale with a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "logger_capture.h"
#include "support/c_locale.h"
#include "support/strings.h"
#include "support/work_memory.h"

namespace {

// Builds a German locale (decimal comma) in a private directory.
class CommaLocale : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vex-locale-XXXXXX";
        if (!mkdtemp(pattern)) return;
        directory = pattern;
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) return;
        std::string command = "localedef -i de_DE -f UTF-8 " + directory + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", directory.c_str(), 1);
        available = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        std::setlocale(LC_ALL, "C");
    }
    static void TearDownTestSuite() {
        unsetenv("LOCPATH");
        if (!directory.empty()) std::system(("rm -rf " + directory).c_str());
    }
    void SetUp() override {
        if (!available) GTEST_SKIP() << "localedef could not build de_DE.UTF-8; no decimal-comma locale to test with";
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    static inline std::string directory;
    static inline bool available = false;
};

}  // namespace

TEST_F(CommaLocale, WrappersUseDecimalPointWhileStringFollowsProcessLocale) {
    char buffer[64];
    sprintf_C(buffer, "%g", 0.5);
    EXPECT_STREQ(buffer, "0.5");
    snprintf_C(buffer, sizeof buffer, "%.2f|%e", 1.25, 2.0);
    EXPECT_STREQ(buffer, "1.25|2.000000e+00");

    double value = 0.0;
    int a = 0;
    EXPECT_EQ(sscanf_C("1.5 7", "%lg %d", &value, &a), 2);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(atof_C("2.75"), 2.75);

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    fprintf_C(file, " %g\n %g\n", 1.5, 0.25);
    std::rewind(file);
    value = 0.0;
    EXPECT_EQ(fscanf_C(file, &value), 1);
    EXPECT_EQ(value, 1.5);
    float single = 0.0f;
    EXPECT_EQ(fscanfFloat_C(file, &single), 1);
    EXPECT_EQ(single, 0.25f);
    std::fclose(file);

    // The thread's locale is back: plain formatting and String() use the comma.
    std::snprintf(buffer, sizeof buffer, "%g", 0.5);
    EXPECT_STREQ(buffer, "0,5");
    BoundModelData bound;
    EXPECT_STREQ(RealToStringDefault(0.5, 0, 0), "0,5");
    freeThreadWorkMemory();
}

TEST(CLocale, CharacterClassesAndConversions) {
    freeCLocale();
    char buffer[32];
    sprintf_C(buffer, "%g", 0.5);  // creates the handle again
    EXPECT_STREQ(buffer, "0.5");
    EXPECT_NE(*cLocale(), static_cast<locale_t>(0));
    EXPECT_TRUE(isspace_C(' '));
    EXPECT_TRUE(isspace_C('\t'));
    EXPECT_FALSE(isspace_C('x'));
    EXPECT_FALSE(isalpha_C(0xE4));  // a-umlaut in Latin-1 is no letter in "C"
    EXPECT_TRUE(isdigit_C('7'));
    EXPECT_FALSE(isdigit_C(-200));  // out of range is no character
    EXPECT_EQ(toupper_C('n'), 'N');
    EXPECT_EQ(tolower_C('Q'), 'q');
    EXPECT_EQ(atoi_C("-12"), -12);
    EXPECT_EQ(atol_C("123456"), 123456L);
    EXPECT_EQ(stricmp_C("Trans", "tRANS"), 0);
    EXPECT_LT(stricmp_C("a", "B"), 0);
}

// "C"-locale number I/O under a process locale with a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "comma_locale.h"
#include "logger_capture.h"
#include "support/c_locale.h"
#include "support/strings.h"
#include "support/work_memory.h"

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

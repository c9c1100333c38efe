// A test fixture that switches the process to a locale with a decimal
// comma (a German locale built with localedef in a private directory); the
// tests are skipped where such a locale cannot be built.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

